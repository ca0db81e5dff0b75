/*
 * Supplies passwords for a host's logins, reacts when the agent refuses one, and opens the agent
 * connection that uses both. ConnectSystemObjects passes the handler to OpenAgentProxy as the
 * credential, and gives a failed status back to its HandleAuthException. The password lives in a
 * cache entry that Ask fills and a refusal invalidates, so the next Ask shows the dialog again.
 * The text helpers word the failures for callers to display.
 */
#include "zqlink/applet/ConnectionHandler.h"

#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/Presenters.h"
#include "zqlink/remote/MOAgentProxy.h"

#include <cstdio>
#include <new>
#include <string>

ConnectionHandler::ConnectionHandler() = default;

ConnectionHandler::ConnectionHandler(const FNCString& hostName) : HostCredential(hostName) {}

ConnectionHandler::ConnectionHandler(const FNCString& hostName, PasswordCacheEntry* entry)
    : HostCredential(hostName, entry)
{
}

// A stale entry is refilled in place; a new one is made and shared only when the handler has none.
// The entry is returned even when no password was given, so a non-null result proves nothing:
// GetPassword's caller has to look at the status, and AskPassword tests IsValid.
PasswordCacheEntry* ConnectionHandler::Ask(MOStatusHandle* status)
{
    retry_ = 0;
    PasswordCacheEntry* entry = GetCacheEntry();
    if (entry && entry->IsFresh())
        return entry;
    if (!entry) {
        ShareCacheEntry(new PasswordCacheEntry());
        entry = GetCacheEntry();
    }
    bool given = false;
    if (std::unique_ptr<SecurityCheckPresenter> presenter = SecurityCheckPresenter::Create(GetHostName(), nullptr)) {
        if (presenter->Run() == 1) {
            const FNCString password = presenter->GetPassword();
            entry->Set(password.Data());
            given = true;
        }
    }
    // No dialog to ask with, or a cancelled one: there is no password to give,
    // and the login ends instead of trying again without one.
    if (!given && status)
        status->Set(new MOStatus(kMOStatusAuthorization, kMOAuthNoPassword));
    return entry;
}

PasswordCacheEntry* ConnectionHandler::GetPassword(MOStatusHandle& status) { return Ask(&status); }

int ConnectionHandler::AskPassword()
{
    PasswordCacheEntry* entry = Ask(nullptr);
    return entry && entry->IsValid() ? 1 : 0;
}

// Returns 1 only for a wrong passkey. A status without a refusal, or of another category, returns
// 0 and leaves the cached password alone. The message box appears only when a case has set text,
// so the wrong passkey and the missing password skip it.
int ConnectionHandler::HandleAuthException(MOStatusHandle& status)
{
    const MOStatus* refusal = status.Get();
    if (!refusal || refusal->GetCategory() != kMOStatusAuthorization)
        return 0;
    const int code = refusal->GetCode();
    int result = 0;
    FNCString text;
    switch (code) {
    case kMOAuthUnknownHost:
    case kMOAuthNoHostName:
    case kMOAuthNoAnswer:
    case kMOAuthBadAnswerKind:
    case kMOAuthForbidden:
        // The string ids follow the code numbers: code 1 loads 8307 and code 5 loads 8311.
        // Renumbering the codes or the strings breaks the match.
        text = LoadZqlinkString(8307 + static_cast<UINT>(code - 1));
        break;
    case kMOAuthWrongPasskey:
        // The refused password is forgotten before the user is told: the
        // window shows no change rights while the message is up.
        InvalidatePassword();
        if (std::unique_ptr<IncorrectPasswordPresenter> presenter = IncorrectPasswordPresenter::Create(nullptr))
            presenter->Show();
        retry_ = 1;
        result = 1;
        break;
    case kMOAuthNoPassword:
        break;
    default: {
        std::string format = LoadZqlinkString(8313).Data();
        // The code replaces "%1" in decimal; a text without that mark is shown as it is.
        const std::size_t at = format.find("%1");
        if (at != std::string::npos)
            format.replace(at, 2, std::to_string(code));
        text = FNCString(format.c_str());
        break;
    }
    }
    if (!text.IsNull())
        MessageBoxA(nullptr, text.Data(), "HandleAuthException", MB_SETFOREGROUND);
    if (code != kMOAuthNoPassword)
        InvalidatePassword();
    return result;
}

FNCString WithFailureReason(const FNCString& text, const MOStatusHandle& status)
{
    FNCString full = text;
    if (!status.HasError())
        return full;
    // A status can hold an error and yet have no MOStatus object; it is then worded like one whose
    // message is empty.
    const FNCString reason = status.Get() ? status.Get()->GetMessage() : FNCString();
    if (reason.Length() > 0) {
        full.Append("\n\nReason for failure: ");
        full.Append(reason);
    } else {
        full.Append("\n\nNo reason was given for this exception.");
    }
    return full;
}

ConnectFailedTexts LoadConnectFailedTexts(const FNCString& address)
{
    AppletContext& context = GetAppletContext();
    return {context.LoadText(8301, "ZQ410 Connection Management"), context.LoadText(8302, "Connection Failed."),
            FormatText(context.LoadText(8303, "The ZQ410 failed to connect to system %1."), address)};
}

ConnectionHandler* CreateConnectionHandler(const FNCString& hostText)
{
    return new (std::nothrow) ConnectionHandler(hostText);
}

// The reopened flag settles who owns the proxy. When it is false the proxy was made by this call
// and is deleted on failure; when it is true other code already holds the pointer, so it must
// outlive the failure.
CMOSocketAgentProxy* ConnectSystemObjects(const FNCString& systemName, std::uint32_t port, HostCredential* handler,
                                          MOStatusHandle& status)
{
    bool reopened = false;
    CMOSocketAgentProxy* proxy = OpenAgentProxy(systemName, port, handler, status, &reopened);
    if (!proxy || status.HasError()) {
        // The handler's answer is not used here: a wrong password at this point shows its dialog
        // but starts no new login.
        if (handler)
            handler->HandleAuthException(status);
        if (proxy && !reopened)
            delete proxy;
        return nullptr;
    }
    // A reopened proxy registers the updater it has again: an agent that
    // restarted has forgotten it.
    CMOSocketUpdaterServer* updater = proxy->GetUpdater();
    // Remembers an updater made by this call, so that the cleanup leaves alone one the proxy
    // already had.
    CMOSocketUpdaterServer* created = nullptr;
    if (!updater)
        updater = created = proxy->CreateUpdater(status);
    if (updater && !status.HasError())
        proxy->RegisterUpdater(updater, status);
    if (status.HasError()) {
        if (handler)
            handler->HandleAuthException(status);
        // An updater that the proxy has taken over is left to the proxy. The test asks the proxy,
        // so it has to come before the delete.
        if (created && proxy->GetUpdater() != created)
            CMOSocketAgentProxy::DropUpdater(created);
        if (!reopened)
            delete proxy;
        return nullptr;
    }
    return proxy;
}
