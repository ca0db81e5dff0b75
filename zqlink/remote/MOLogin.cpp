/*
 * Ties a connection to a client-list entry by the peer's host name, tests the login answer that
 * ends a request, and makes such answers on the asking side. The server's answer check needs the
 * host check done first, because it reads the entry's flag from the socket. The client loops over
 * password, attempt and refusal until a reply carries no error or the provider gives up. Each
 * accepted reply replaces the socket's challenge, so an answer fits only the challenge held when
 * it was made.
 */
#include "zqlink/remote/MOLogin.h"

#include "keylib/KeyLib.h"
#include "zqlink/remote/ClientHostList.h"

#include <sys/random.h>

#include <cstring>
#include <memory>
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
    // At most 31 bytes are copied and the cleared last byte stays zero: a 40-character password
    // keeps its first 31, a null one gives 32 zeros.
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
    // Starting at the pool's end makes the first call on each thread fill it; after a failed fill
    // it stays there, so the next call tries the system source again.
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
    // Draws again on 0 and 1. CheckLoginAnswer reads 0 as no challenge yet, so 0 must not go out
    // as a real one.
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
    CheckPeerName(socket, name.Data(), status);
}

void CheckPeerName(MOSocket& socket, const char* peerName, MOStatusHandle& status)
{
    if (socket.HasPeerEntry())
        return;
    FNCString name(peerName ? peerName : "");
    name.ToLower();
    ClientHostEntry entry;
    if (!FindClientHost(name.Data(), entry)) {
        Refuse(status, kMOAuthUnknownHost);
        return;
    }
    // The entry is stored only after this test, so a flag 0 host stays without one. Flag 1 passes
    // here but fails the `flag < 2` test in CheckLoginAnswer.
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
    // The empty test is needed because an answer of five zero words would equal an empty
    // expectation. Matches leaves out the kind, which was tested above.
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

int ExchangeLoginAttempt(MOSocket& socket, MORequestMessage& request, std::size_t answerAt, const FNCString& password,
                         MOChallenge& used, std::vector<char>& body, MOStatusHandle& status)
{
    if (status.HasError())
        return -1;
    // One hold of the lock spans reading the challenge, sending, and storing the reply's new
    // challenge; an exchange in between would make this answer outdated.
    LockGuard guard(*socket.GetLock());
    used = socket.GetReceivedChallenge();
    request.WriteLoginAnswerAt(MakeLoginAnswer(password.Data(), used), answerAt);
    if (SendAndReceiveFrame(socket, request, body, status) < 0)
        return -1;
    MORequestMessage reply(body.data(), body.size());
    if (!AcceptReply(socket, reply, request.GetMethodCode(), status))
        return -1;
    return static_cast<int>(body.size());
}

MORequestMessage* ParseReplyBody(const std::vector<char>& body)
{
    auto* reply = new MORequestMessage(body.data(), body.size());
    std::uint32_t challenge = 0;
    if (!reply->HeaderIsValid() || !reply->GetInStream()->Get(challenge)) {
        delete reply;
        return nullptr;
    }
    return reply;
}

bool IsFirstLoginRefusal(const MOStatusHandle& refusal, MOChallenge used, const MOSocket& socket)
{
    const MOStatus* s = refusal.Get();
    return s && s->GetCategory() == kMOStatusAuthorization && s->GetCode() == kMOAuthWrongPasskey && used == 0 &&
           socket.GetReceivedChallenge() != 0;
}

int ExchangeWithLogin(MOSocket& socket, MORequestMessage*& message, HostCredential& provider,
                      MOStatusHandle& status)
{
    if (!message || status.HasError())
        return -1;
    // Taken before any answer is written, so each retry cuts off the previous answer here.
    const std::size_t answerAt = message->GetLength();
    std::vector<char> body;
    MOStatusHandle replyStatus;
    for (;;) {
        // Asked without the socket's lock: the provider may ask the user.
        PasswordCacheEntry* entry = provider.GetPassword(status);
        if (status.HasError())
            return -1;
        const FNCString password = entry ? entry->TouchAndGet() : FNCString();
        MOChallenge used = 0;
        if (ExchangeLoginAttempt(socket, *message, answerAt, password, used, body, status) < 0)
            return -1;
        std::unique_ptr<MORequestMessage> reply(ParseReplyBody(body));
        replyStatus.Clear();
        if (reply)
            ReadReplyError(reply->GetInStream(), replyStatus);
        if (replyStatus.IsEmpty())
            break;
        // The provider is not told of this refusal. The next attempt uses the nonzero challenge
        // now held, so its refusal does reach the provider.
        if (IsFirstLoginRefusal(replyStatus, used, socket))
            continue;
        // A 0 ends the loop with the refusal still in `body`: the caller gets that reply and its
        // length, not -1, except for the code tested below.
        if (provider.HandleAuthException(replyStatus) == 0)
            break;
    }
    if (replyStatus.HasError() && replyStatus.Get()->GetCategory() == kMOStatusAuthorization &&
        replyStatus.Get()->GetCode() == kMOAuthNoPassword) {
        Refuse(status, kMOAuthNoPassword);
        return -1;
    }
    // Parsed a second time because ReadReplyError has read on in the first copy; this one stands
    // right after the challenge.
    MORequestMessage* reply = ParseReplyBody(body);
    if (!reply) {
        status.Set(new MOStatus(kMOStatusProtocol, kMOProtocolMalformed));
        return -1;
    }
    // The request is given up only here, so after every -1 above the caller still owns it.
    delete message;
    message = reply;
    return static_cast<int>(body.size());
}
