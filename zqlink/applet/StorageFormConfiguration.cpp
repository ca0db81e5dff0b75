// The storage form's whole-controller operations: clearing the controller's
// configuration, printing its report, and saving its two configuration images
// to a backup file for the stand-alone configuration utility.
#include "zqlink/applet/StorageFormView.h"

#include "platform/ui/AfxCommonDialogs.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ConfigReportPresenter.h"
#include "zqlink/applet/ConfigurationFile.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StoragePictures.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOStatus.h"

#include <string>

namespace {

constexpr UINT IDS_CLEAR_QUESTION = 8136;
constexpr UINT IDS_CLEAR_QUESTION_REBOOT = 8164;
constexpr UINT IDS_CLEAR_FAILED = 8328;
constexpr UINT IDS_IMAGE_A_FAILED = 8240;
constexpr UINT IDS_IMAGE_B_FAILED = 8241;
constexpr UINT IDS_OLD_AGENT = 8243;
constexpr UINT IDS_SAVE_EXPLAINED = 8177;
constexpr UINT IDS_NOT_83_NAME = 8188;
constexpr UINT IDS_FILE_NOT_CREATED = 8244;
constexpr UINT IDS_FILE_SAVED = 8247;
constexpr const char* kPrintFailed = "The controller configuration could not be printed.";
constexpr const char* kDocumentName = "Controller Configuration";

// A box of the library's texts, shown under the applet context lock; its answer.
int Box(HWND owner, const std::string& text, const std::string& caption, UINT type)
{
    // The lock lasts until the function returns, so it covers the box's whole modal run and not
    // just its opening.
    AppletContextLock lock;
    return ::MessageBoxA(owner, text.c_str(), caption.c_str(), type);
}

std::string Text(UINT id)
{
    // Registering on each call means no caller has to do it before asking for a text. The returned
    // string is built from the loaded text while the lock is still held.
    RegisterStorageFormStrings();
    AppletContextLock lock;
    return LoadZqlinkString(id).Data();
}

std::string_view Bytes(const FNCString& image)
{
    // The view points into the image's own memory, so the image must outlive it. Passing the
    // length keeps any zero bytes inside the image, where a plain C string would end at the first
    // one.
    return image.Length() ? std::string_view(image.Data(), image.Length()) : std::string_view();
}

} // namespace

UINT ClearConfigurationQuestion(const std::string& controllerName)
{
    // The search is case-sensitive and matches anywhere in the name: "xcr0" gets 8164, while
    // "XCR0" or an empty name gets 8136.
    return controllerName.find("xcr") != std::string::npos ? IDS_CLEAR_QUESTION_REBOOT : IDS_CLEAR_QUESTION;
}

void StorageFormView::ClearControllerConfiguration(CMOController* controller)
{
    if (!controller)
        return;
    FNCString name;
    // A nonzero result counts as having no name, so whatever the call left in it is dropped and
    // the plain question is asked.
    if (!page_ || page_->GetControllerNode().GetControllerName(name) != 0)
        name = FNCString();
    const UINT question = ClearConfigurationQuestion(name.Data() ? name.Data() : "");
    // Nothing has been touched up to here, and No is the default button, so pressing Enter by
    // reflex clears nothing.
    if (Box(m_hWnd, Text(question), title_, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
        return;
    MOStatusHandle status;
    {
        GridRedrawOff off(grid_);
        RemoveAllMarks();
        CWaitCursor wait;
        controller->ClearConfiguration(status);
        // An empty status means success. Only then are the list and the grid emptied and the
        // counts brought up to date.
        if (status.IsEmpty()) {
            list_.DeleteAllItems();
            EmptyGrid();
            UpdateCountCaptions();
        }
    }
    if (!status.IsEmpty()) {
        // The form keeps what it showed.
        Box(m_hWnd, Text(IDS_CLEAR_FAILED), title_, MB_OK);
        return;
    }
    UpdateWindow();
    // UpdateWindow paints only when a region is invalid; the WM_PAINT sent directly runs the
    // handler in either case.
    SendMessage(WM_PAINT, 0, 0);
}

void StorageFormView::PrintControllerConfiguration(CMOController* controller)
{
    if (!controller || !page_)
        return;
    CPrintDialog dialog(FALSE, 0, nullptr);
    if (dialog.DoModal() != IDOK)
        return;
    // The detached DC belongs to this function, which deletes it at the end. The CDC from
    // FromHandle is only a wrapper, and it is null when there was no DC.
    HDC printer = dialog.DetachPrinterDC();
    CDC* dc = CDC::FromHandle(printer);
    if (!dc)
        return;
    const int saved = dc->SaveDC();
    bool printed = false;
    if (std::unique_ptr<ConfigReportPresenter> report =
            ConfigReportPresenter::Create(printer, page_->GetControllerNode())) {
        // StartDoc gives a positive job number on success. A report that does not return 1 aborts
        // the job, so no partial document is printed; a job that never started needs neither
        // EndDoc nor AbortDoc.
        if (dc->StartDoc(kDocumentName) > 0) {
            if (report->Print() == 1)
                printed = dc->EndDoc() > 0;
            else
                dc->AbortDoc();
        }
    }
    // The report, created on this DC, ended with the block above, so it is gone before the DC is
    // restored and deleted.
    dc->RestoreDC(saved);
    DeleteDC(printer);
    if (!printed)
        Box(m_hWnd, kPrintFailed, title_, MB_OK | MB_ICONSTOP);
}

void StorageFormView::SaveControllerConfiguration(CMOController* controller)
{
    if (!controller)
        return;
    FNCString first;
    FNCString second;
    {
        // Each image gets its own status. Both are fetched before the user is asked for a name, so
        // a failure here leaves no file behind.
        MOStatusHandle status;
        controller->GetConfigImageA(first, status);
        if (!status.IsEmpty()) {
            Box(m_hWnd, Text(IDS_IMAGE_A_FAILED), title_, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    }
    {
        MOStatusHandle status;
        controller->GetConfigImageB(second, status);
        if (!status.IsEmpty()) {
            Box(m_hWnd, Text(IDS_IMAGE_B_FAILED), title_, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    }
    // An image can come back empty without an error status; one empty image out of the two is
    // enough to stop.
    if (first.Length() == 0 || second.Length() == 0) {
        Box(m_hWnd, Text(IDS_OLD_AGENT), title_, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    Box(m_hWnd, Text(IDS_SAVE_EXPLAINED), title_, MB_OK | MB_ICONINFORMATION);
    std::string path;
    // The dialog comes back until the name passes or the user cancels. Only the file name is
    // tested, not its folder, and the filter lets every name through, so the test has to be made
    // here.
    for (;;) {
        CFileDialog dialog(FALSE, nullptr, nullptr, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST,
                           "All Files (*.*)|*.*||");
        if (dialog.DoModal() != IDOK)
            return;
        if (IsXtqFileName(static_cast<LPCSTR>(dialog.GetFileName()))) {
            path = static_cast<LPCSTR>(dialog.GetPathName());
            break;
        }
        Box(m_hWnd, Text(IDS_NOT_83_NAME), title_, MB_OK | MB_ICONEXCLAMATION);
    }
    bool written = false;
    {
        CWaitCursor wait;
        written = WriteConfigurationFile(path, Bytes(first), Bytes(second));
    }
    if (!written) {
        Box(m_hWnd, Text(IDS_FILE_NOT_CREATED), title_, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    std::string done = Text(IDS_FILE_SAVED);
    // Only the first "%s" is replaced, as plain text, so percent signs in the path are never read
    // as a format. A text without the marker is shown as it is.
    if (const auto at = done.find("%s"); at != std::string::npos)
        done.replace(at, 2, path);
    Box(m_hWnd, done, title_, MB_OK | MB_ICONINFORMATION);
}
