#pragma once
// The presenters of the applet's password dialogs: Security Check asks for a
// host's password, Incorrect Password says that the agent refused it. The
// dialogs register their factories; while none is registered a presenter
// counts as one that could not be created, and the caller goes on without it.
#include "foundation/FNCString.h"
#include "platform/ui/WinUser.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class SecurityCheckPresenter {
public:
    using Factory = std::function<std::unique_ptr<SecurityCheckPresenter>(const FNCString& host, HWND parent)>;

    virtual ~SecurityCheckPresenter() = default;
    // Runs the modal dialog: 1 when the user confirmed.
    virtual int Run() = 0;
    // The password entered.
    virtual FNCString GetPassword() const = 0;

    // Null when no presenter could be created.
    static std::unique_ptr<SecurityCheckPresenter> Create(const FNCString& host, HWND parent);
    // Installs the factory (an empty one removes it); returns the one it replaces.
    static Factory SetFactory(Factory factory);
};

class IncorrectPasswordPresenter {
public:
    using Factory = std::function<std::unique_ptr<IncorrectPasswordPresenter>(HWND parent)>;

    virtual ~IncorrectPasswordPresenter() = default;
    // Runs the modal dialog.
    virtual void Show() = 0;

    static std::unique_ptr<IncorrectPasswordPresenter> Create(HWND parent);
    static Factory SetFactory(Factory factory);
};

// A scripted double of both dialogs for the time it lives: each Security
// Check takes the next scripted answer (a password, or Cancel), and every
// showing of either dialog is counted.
class ScriptedPasswordDialogs {
public:
    ScriptedPasswordDialogs();
    ~ScriptedPasswordDialogs();
    ScriptedPasswordDialogs(const ScriptedPasswordDialogs&) = delete;
    ScriptedPasswordDialogs& operator=(const ScriptedPasswordDialogs&) = delete;

    // The next Security Check confirms this password.
    void AnswerPassword(const std::string& password);
    // The next Security Check is cancelled (also the answer when none is scripted).
    void AnswerCancel();

    int SecurityChecks() const;
    int IncorrectPasswords() const;
    // The host names the Security Checks were made for.
    std::deque<std::string> Hosts() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    SecurityCheckPresenter::Factory previousCheck_;
    IncorrectPasswordPresenter::Factory previousIncorrect_;
};
