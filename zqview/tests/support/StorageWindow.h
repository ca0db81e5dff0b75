#pragma once
// A storage window of the real peers' system, as the console opens it.
#include "ZqviewPeers.h"

#include "zqview/ZqviewDoc.h"

#include <string>

namespace zqviewtest {

// The caption of a window (a dialog's title); empty for a window gone.
inline std::string CaptionOf(HWND window)
{
    CWnd* w = CWnd::FromHandle(window);
    CString text;
    if (w)
        w->GetWindowText(text);
    return text.str();
}

// The window of "zqtest" (its controller zq410-1): its document (one
// reference) with its frame, or null when it did not open.
inline zqview::CZqviewDoc* OpenStorageWindow()
{
    zqview::CZqviewDoc* doc = zqview::CZqviewDoc::Create(true);
    if (!doc)
        return nullptr;
    if (!SetupCommunicationsOf(doc, "zqtest", "", "ZQ410 Storage for zq410-1, zqtest") || !doc->Frame()) {
        doc->Close(OLECLOSE_NOSAVE);
        doc->Release();
        return nullptr;
    }
    return doc;
}

} // namespace zqviewtest
