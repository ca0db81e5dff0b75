#pragma once
// The notices of how a long operation on a virtual disk or device went: small
// modeless windows that stay until the user dismisses them with OK, Escape or
// the close box. The notice with details offers the reconstruction bad block
// table of its Storage Page.
#include "foundation/FNCString.h"
#include "platform/ui/Afx.h"
#include "zqlink/dialogs/DialogSupport.h"

#include <cstdint>

class StoragePage;

// A notice window whose object its presenter owns while the presenter lives.
// Dismissing ends the window only (after the handler that ended it has
// returned, its presenter counts it closed); the presenter lets go of the
// object when it goes, and the object is deleted once no handler of its own
// is running.
class NoticeDialog : public CDialog {
public:
    NoticeDialog(UINT templateId, const FNCString& objectName, const FNCString& operation,
                 const FNCString& systemName, const FNCString& title);
    // Makes the window, visible, on the parent; FALSE when it cannot be made.
    BOOL Open(HWND parent);
    bool IsClosed() const { return closed_; }
    // The presenter gives the object up: it ends its window and goes.
    void Release();

    void OnOK() override;
    void OnCancel() override;
    void OnClose() override;
    void PostNcDestroy() override;
    const CString& GetMessage() const { return message_; }

protected:
    void Dismiss();
    // Marks a handler that may run a nested message loop.
    class Busy {
    public:
        explicit Busy(NoticeDialog& dialog) : dialog_(dialog) { ++dialog_.busy_; }
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        NoticeDialog& dialog_;
    };

    CString message_;
    CString operation_;
    CString objectName_;
    CString systemName_;
    CString title_;

private:
    bool owned_ = true;
    bool closed_ = false;
    int busy_ = 0;
    bool deleteWhenIdle_ = false;
};

class VirtualDiskConfirmationDialog : public NoticeDialog {
public:
    VirtualDiskConfirmationDialog(const FNCString& objectName, const FNCString& operation,
                                  const FNCString& systemName, const FNCString& title, StoragePage* page);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool HasDetails() const { return hasDetails_; }

private:
    void ShowDetails();

    StoragePage* page_;
    bool hasDetails_ = false;
    DialogIcon icon_;
};

class LogicalDriveConfirmationDialog : public NoticeDialog {
public:
    LogicalDriveConfirmationDialog(const FNCString& objectName, const FNCString& operation,
                                   const FNCString& systemName, const FNCString& title);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};
