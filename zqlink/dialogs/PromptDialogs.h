#pragma once
// The small modal dialogs through which the library talks about access and
// failures: Security Check asks for a system's password, the configuration
// lock dialog asks whether to override another user's lock, Incorrect
// Password says that the agent refused the password, and the reconstruct
// dialog says that a reconstruction failed. Each is owned and run by its
// presenter; a dialog asked for by another thread runs on the user-interface
// thread while that thread waits.
#include "foundation/FNCString.h"
#include "platform/ui/Afx.h"
#include "zqlink/dialogs/DialogSupport.h"

#include <cstdint>
#include <functional>
#include <memory>

// Its DoModal answers IDOK or IDCANCEL.
class SecurityCheckDialog : public CLibraryDialog {
public:
    SecurityCheckDialog(CWnd* parent, const FNCString& systemName);
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // The password typed (at most 16 characters); empty before OK.
    const CString& GetPassword() const { return password_; }
    const CString& GetSystemName() const { return systemName_; }

private:
    CString password_;
    CString systemName_;
};

class ConfigLockDialog : public CLibraryDialog {
public:
    ConfigLockDialog(CWnd* parent, const FNCString& controllerName, const FNCString& holder);
    // 1 for Override; 0 for Cancel, Escape or the close box.
    std::intptr_t DoModal() override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override;
    const CString& GetMessage() const { return message_; }

private:
    CString message_;
};

// Its DoModal answers IDOK, or IDCANCEL when it is closed otherwise.
class IncorrectPasswordDialog : public CLibraryDialog {
public:
    explicit IncorrectPasswordDialog(CWnd* parent);
    BOOL OnInitDialog() override;

private:
    DialogIcon icon_;
};

class ReconstructFailedDialog : public CLibraryDialog {
public:
    explicit ReconstructFailedDialog(CWnd* parent);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    DialogIcon icon_;
};
