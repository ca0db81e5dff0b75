#pragma once
// What the applet's dialogs share: the library's resources for a scope, its
// texts with their built-in defaults, printf-like formats filled safely, and
// icons cut out of a bitmap and its mask.
#include "foundation/FNCString.h"
#include "platform/ui/Afx.h"
#include "zqlink/applet/AppletContext.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Holds the applet context lock and makes the library's resources current
// on this thread for the scope, whether or not the context is bound yet.
class DialogResourceScope {
public:
    DialogResourceScope();
    ~DialogResourceScope();
    DialogResourceScope(const DialogResourceScope&) = delete;
    DialogResourceScope& operator=(const DialogResourceScope&) = delete;

private:
    AppletContextLock lock_;
    HINSTANCE previous_;
};

// Runs a dialog's modal loop the way the library's dialogs run: on the
// user-interface thread, under the applet context lock with the library's
// resources. A waiting thread lets go of the context lock it holds until the
// dialog has ended, so that the user-interface thread can take it.
std::intptr_t RunLibraryModal(const std::function<std::intptr_t()>& run);

// A modal dialog of the library: its modal loop runs as RunLibraryModal says.
class CLibraryDialog : public CDialog {
public:
    using CDialog::CDialog;
    std::intptr_t DoModal() override;
};

// A text of the library's string table, or builtIn when it has none.
std::string DialogText(UINT id, const char* builtIn);

// The format with each %s and %d replaced by the next argument in turn ("%%"
// is a percent sign). Conversions without an argument left become empty;
// anything else after a percent sign is kept as it stands.
std::string FillFormat(const std::string& format, const std::vector<std::string>& args);

// An icon of the first 32x32 image of a bitmap with its mask, made as the
// dialogs do it (a masked image list whose image is then removed); null when
// the bitmap is missing. The caller destroys it with DestroyIcon.
HICON MaskedIcon(UINT bitmapId, UINT maskId);

// Shows the icon in an icon static of the dialog (nothing when it has no such static).
void SetStaticIcon(CWnd& dialog, int staticId, HICON icon);

// An icon that a dialog owns: destroyed with it.
class DialogIcon {
public:
    DialogIcon() = default;
    ~DialogIcon();
    DialogIcon(const DialogIcon&) = delete;
    DialogIcon& operator=(const DialogIcon&) = delete;
    void Reset(HICON icon = nullptr);
    HICON Get() const { return icon_; }

private:
    HICON icon_ = nullptr;
};
