#pragma once
// ConnectionHandler: the password provider of one connected system. It asks
// the user for the host's password with the Security Check dialog when its
// cached password is not fresh, and handles the agent's refusals of a login:
// a message box for each kind of refusal, the Incorrect Password dialog and a
// retry for a wrong password.
//
// ConnectSystemObjects opens a system: the agent proxy over the agent's port
// and the updater server that takes the agent's change notices.
#include "zqlink/remote/PasswordCache.h"

class CMOSocketAgentProxy;

class ConnectionHandler : public HostCredential {
public:
    ConnectionHandler();
    explicit ConnectionHandler(const FNCString& hostName);
    ConnectionHandler(const FNCString& hostName, PasswordCacheEntry* entry);

    // The held entry while it is fresh; else the Security Check dialog's
    // password. A cancelled dialog, or none to show, reports (7, 7): there is
    // no password to give.
    PasswordCacheEntry* GetPassword(MOStatusHandle& status) override;
    // The same without a status; 1 when a password was given.
    int AskPassword() override;
    // Non-zero when the login is to be tried again: a wrong password (code 6)
    // shows Incorrect Password and asks again. Codes 1 to 5 and any other
    // code but 7 show a box; every code but 7 forgets the cached password.
    int HandleAuthException(MOStatusHandle& status) override;

    // Set when the last password request followed an Incorrect Password.
    bool IsRetry() const { return retry_ != 0; }

private:
    PasswordCacheEntry* Ask(MOStatusHandle* status);

    std::int32_t retry_ = 0;
};

// A connection failure's text with its reason: the status's message after
// "Reason for failure: ", a word that none was given, or the text alone when
// the status holds no error.
FNCString WithFailureReason(const FNCString& text, const MOStatusHandle& status);

// The report that the system at an address could not be connected to.
struct ConnectFailedTexts {
    FNCString title;
    FNCString caption;
    FNCString text;
};
// Its texts from the library's strings; callers hold the context lock.
ConnectFailedTexts LoadConnectFailedTexts(const FNCString& address);

// A handler for a host text; null when it cannot be allocated.
ConnectionHandler* CreateConnectionHandler(const FNCString& hostText);

// Opens a system: the agent proxy of the agent on `port` (or the proxy
// already open for that agent, reopened over a new connection) with its
// updater server registered with the agent, so that change notices flow.
// On failure the handler hears of the status (HandleAuthException) and the
// result is null; what the call made is deleted, a reopened proxy stays with
// its caller and keeps its updater server.
CMOSocketAgentProxy* ConnectSystemObjects(const FNCString& systemName, std::uint32_t port, HostCredential* handler,
                                          MOStatusHandle& status);
