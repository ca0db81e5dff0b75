#include "zqlink/remote/MOLogin.h"

#include "keylib/KeyLib.h"
#include "zqlink/remote/ClientHostList.h"

#include <sys/random.h>

#include <cstring>
#include <random>

namespace {

constexpr std::size_t kPasswordBuffer = 32;
constexpr std::size_t kPasskeyBuffer = 33;

void Refuse(MOStatusHandle& status, int code)
{
    status.Set(new MOStatus(kMOStatusAuthorization, code));
}

// A password in the 32-byte buffer both ends use (at most 31 characters).
void CopyPassword(const char* password, char (&buffer)[kPasswordBuffer])
{
    std::memset(buffer, 0, sizeof buffer);
    if (password)
        std::strncpy(buffer, password, kPasswordBuffer - 1);
}

} // namespace

namespace {

// The next 32 bits of the system's strong random source, drawn 64 bytes at a
// time for each thread (a challenge is made for every reply).
MOChallenge NextRandomWord()
{
    thread_local MOChallenge pool[16];
    thread_local std::size_t next = sizeof pool / sizeof pool[0];
    if (next == sizeof pool / sizeof pool[0]) {
        if (getrandom(pool, sizeof pool, 0) != static_cast<ssize_t>(sizeof pool)) {
            static thread_local std::random_device device;
            return device();
        }
        next = 0;
    }
    const MOChallenge word = pool[next];
    pool[next++] = 0; // a word is used once
    return word;
}

} // namespace

MOChallenge MakeChallenge(MOSocket& socket)
{
    MOChallenge challenge = 0;
    while (challenge <= 1)
        challenge = NextRandomWord();
    socket.SetChallenge(challenge);
    return challenge;
}

void CheckPeerHost(MOSocket& socket, MOStatusHandle& status)
{
    if (socket.HasPeerEntry())
        return;
    FNCString name;
    if (!socket.LookupPeerHostName(name)) {
        Refuse(status, kMOAuthNoHostName);
        return;
    }
    name.ToLower();
    ClientHostEntry entry;
    if (!FindClientHost(name.Data(), entry)) {
        Refuse(status, kMOAuthUnknownHost);
        return;
    }
    if (entry.flag == 0) {
        Refuse(status, kMOAuthForbidden);
        return;
    }
    socket.SetPeerEntry(entry);
}

int CheckLoginAnswer(MORequestMessage& request, MOStatusHandle& status)
{
    PortableTextInStream* in = request.GetInStream();
    if (!in || request.GetUnreadCount() < 12) {
        Refuse(status, kMOAuthNoAnswer);
        return kMOAuthNoAnswer;
    }
    MOLoginAnswer answer;
    answer.kind = 0;
    if (!answer.Read(*in)) {
        Refuse(status, kMOAuthNoAnswer);
        return kMOAuthNoAnswer;
    }
    if (answer.kind != MOLoginAnswer::kPasskeyAnswer) {
        Refuse(status, kMOAuthBadAnswerKind);
        return kMOAuthBadAnswerKind;
    }
    MOSocket* socket = request.GetSocket();
    const ClientHostEntry* peer = socket ? socket->GetPeerEntry() : nullptr;
    if (!peer || peer->flag < 2) {
        Refuse(status, kMOAuthForbidden);
        return kMOAuthForbidden;
    }
    // No password, or no challenge sent yet on this connection: nothing can match.
    FNCString configured;
    const MOChallenge challenge = socket->GetReceivedChallenge();
    if (!GetAgentPassword(configured) || challenge == 0) {
        Refuse(status, kMOAuthWrongPasskey);
        return kMOAuthWrongPasskey;
    }
    char password[kPasswordBuffer];
    CopyPassword(configured.Data(), password);
    char passkey[kPasskeyBuffer] = {};
    CreatePasskey(password, challenge, passkey);
    const MOLoginAnswer expected = MOLoginAnswer::FromPasskey(passkey);
    if (expected.IsEmpty() || !expected.Matches(answer)) {
        Refuse(status, kMOAuthWrongPasskey);
        return kMOAuthWrongPasskey;
    }
    return 0;
}

MOLoginAnswer MakeLoginAnswer(const char* password, MOChallenge challenge)
{
    char buffer[kPasswordBuffer];
    CopyPassword(password, buffer);
    char passkey[kPasskeyBuffer] = {};
    passgen(buffer, challenge, passkey);
    return MOLoginAnswer::FromPasskey(passkey);
}

int ExchangeWithLogin(MOSocket& socket, MORequestMessage*& message, HostCredential& provider,
                      MOStatusHandle& status)
{
    if (!message || status.HasError())
        return -1;
    MutexObject* lock = socket.GetLock();
    LockGuard guard(*lock);
    const std::size_t answerAt = message->GetLength();
    const std::uint32_t code = message->GetMethodCode();
    std::vector<char> body;
    MOStatusHandle replyStatus;
    for (;;) {
        PasswordCacheEntry* entry = provider.GetPassword(status);
        if (status.HasError())
            return -1;
        const MOChallenge challenge = socket.GetReceivedChallenge();
        const FNCString password = entry ? entry->TouchAndGet() : FNCString();
        message->WriteLoginAnswerAt(MakeLoginAnswer(password.Data(), challenge), answerAt);

        if (SendAndReceiveFrame(socket, *message, body, status) < 0)
            return -1;
        MORequestMessage reply(body.data(), body.size());
        if (!AcceptReply(socket, reply, code, status))
            return -1;
        replyStatus.Clear();
        ReadReplyError(reply.GetInStream(), replyStatus);
        if (replyStatus.IsEmpty())
            break;
        const MOStatus* refusal = replyStatus.Get();
        const bool wrongPasskey =
            refusal->GetCategory() == kMOStatusAuthorization && refusal->GetCode() == kMOAuthWrongPasskey;
        // The connection's first answer is made over challenge 0 and always
        // refused: that is the start of the login, not a wrong password.
        if (wrongPasskey && challenge == 0 && socket.GetReceivedChallenge() != 0)
            continue;
        if (provider.HandleAuthException(replyStatus) == 0)
            break;
    }
    if (replyStatus.HasError() && replyStatus.Get()->GetCategory() == kMOStatusAuthorization &&
        replyStatus.Get()->GetCode() == kMOAuthNoPassword) {
        Refuse(status, kMOAuthNoPassword);
        return -1;
    }
    return TakeReply(socket, message, body, code, status);
}
