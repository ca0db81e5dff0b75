/*
 * Gives the library's dialogs their resources, texts and icons and runs their modal loops.
 * CLibraryDialog goes through RunLibraryModal, which moves the call to the user-interface thread
 * if needed and opens a DialogResourceScope around the loop.
 */
#include "zqlink/dialogs/DialogSupport.h"

#include "zqlink/applet/AppletResources.h"
#include "zqlink/dialogs/PromptResources.h"

DialogResourceScope::DialogResourceScope() : previous_(AfxGetResourceHandle())
{
    AfxSetResourceHandle(ZqlinkResourceHandle());
}

// Puts the former handle back while the lock is still held, since lock_ is released only after
// this body. Nested scopes therefore unwind in order.
DialogResourceScope::~DialogResourceScope() { AfxSetResourceHandle(previous_); }

std::string DialogText(UINT id, const char* builtIn)
{
    const FNCString text = LoadZqlinkString(id);
    return text.IsNull() ? std::string(builtIn ? builtIn : "") : std::string(text.Data());
}

// Arguments are copied in and never scanned, so a percent sign inside one is harmless. "%s of
// %d%%" with the single argument "3" gives "3 of %". Widths are not understood: "%5d" stays as it
// is and uses up no argument.
std::string FillFormat(const std::string& format, const std::vector<std::string>& args)
{
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const char kind = format[i + 1];
        if (kind == '%') {
            out += '%';
            ++i;
        } else if (kind == 's' || kind == 'd') {
            if (next < args.size())
                out += args[next];
            ++next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

HICON MaskedIcon(UINT bitmapId, UINT maskId)
{
    DialogResourceScope resources;
    CBitmap bitmap;
    CBitmap mask;
    if (!bitmap.LoadBitmap(bitmapId))
        return nullptr;
    mask.LoadBitmap(maskId);
    CImageList images;
    if (!images.Create(32, 32, ILC_MASK | ILC_COLOR8, 0, 50))
        return nullptr;
    const int first = images.Add(&bitmap, &mask);
    if (first < 0)
        return nullptr;
    HICON icon = images.ExtractIcon(first);
    images.Remove(first);
    return icon;
}

void SetStaticIcon(CWnd& dialog, int staticId, HICON icon)
{
    if (auto* picture = dynamic_cast<CStatic*>(dialog.GetDlgItem(staticId)))
        picture->SetIcon(icon);
}

DialogIcon::~DialogIcon() { Reset(); }

void DialogIcon::Reset(HICON icon)
{
    // The old icon is destroyed before the new one is stored, so the handle passed in must not be
    // the one already held.
    if (icon_)
        DestroyIcon(icon_);
    icon_ = icon;
}

std::intptr_t CLibraryDialog::DoModal()
{
    // The qualified call reaches the base class loop; an unqualified one would come back here
    // without end.
    return RunLibraryModal([this] { return CDialog::DoModal(); });
}

std::intptr_t RunLibraryModal(const std::function<std::intptr_t()>& run)
{
    if (!hd::ui::OnGuiThread()) {
        // The waiting thread keeps no hold on the context lock: the dialog takes it there.
        AppletContext& context = GetAppletContext();
        const int held = context.ReleaseAll();
        std::intptr_t result = -1;
        // Result is captured by reference, so this relies on the call returning only when the
        // dialog has ended. The inner call finds itself on the right thread and takes the path
        // below.
        hd::ui::RunOnGuiThread([&] { result = RunLibraryModal(run); });
        // Takes back as many holds as were released, so the caller's nesting of the lock is
        // unchanged.
        context.Reacquire(held);
        return result;
    }
    promptres::RegisterPromptResources();
    DialogResourceScope resources;
    const std::intptr_t result = run();
    // A caller further up still shows a wait cursor, which the dialog may have replaced, so it is
    // put back.
    if (hd::ui::WaitCursorDepth() > 0) {
        CWaitCursor wait;
        wait.Restore();
    }
    return result;
}
