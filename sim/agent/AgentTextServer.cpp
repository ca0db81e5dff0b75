#include "sim/agent/AgentTextServer.h"

#include "keylib/KeyLib.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOSocket.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

namespace hd::agent {

namespace {

bool SendText(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

enum class Received { Data, TimedOut, Ended };

// Appends what comes within the time (process clock): Ended when the peer
// closed or failed, or the server stops.
Received ReceiveWithin(int fd, std::string& buffer, DWORD idle, const std::atomic<bool>& stopping)
{
    const std::uint64_t deadline = hd::win32::ClockNow() + idle;
    for (;;) {
        if (stopping)
            return Received::Ended;
        const auto wait = hd::win32::RealTimeUntil(deadline);
        if (wait.count() <= 0)
            return Received::TimedOut;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(ms, 1, 200)));
        if (ready < 0 && errno != EINTR)
            return Received::Ended;
        if (ready <= 0)
            continue;
        char chunk[512];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Received::Ended;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return Received::Data;
    }
}

// Appends what comes within the idle time; false when the peer closed, the
// time ran out or the server stops.
bool ReceiveMore(int fd, std::string& buffer, DWORD idle, const std::atomic<bool>& stopping)
{
    return ReceiveWithin(fd, buffer, idle, stopping) == Received::Data;
}

std::uint32_t NewChallenge()
{
    std::random_device random;
    std::uniform_int_distribution<std::uint32_t> range(2, 0x7FFFFFFFu);
    return range(random);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

bool AdmitTextClient(const std::string& hostName, const std::string& dotted, std::uint8_t& flag)
{
    ClientHostEntry entry;
    // A name admits by its leading part; an address only as itself.
    const bool found = (!hostName.empty() && FindClientHost(Lower(hostName).c_str(), entry)) ||
                       (!dotted.empty() && FindClientAddress(dotted.c_str(), entry));
    flag = found ? entry.flag : 0;
    return found && entry.flag > 0;
}

bool TakeTextRequest(std::string& buffer, std::string& request)
{
    const auto mark = buffer.find(kEndOfMessage);
    if (mark != std::string::npos) {
        request = buffer.substr(0, mark);
        buffer.erase(0, mark + std::strlen(kEndOfMessage));
        return true;
    }
    if (std::count(buffer.begin(), buffer.end(), '|') >= 2) {
        const auto last = buffer.rfind('|');
        request = buffer.substr(0, last + 1);
        buffer.erase(0, last + 1);
        return true;
    }
    return false;
}

bool ParseLoginAnswer(const std::string& text, bool& complete, int& level, std::string& passkey)
{
    std::string answer = text;
    const auto mark = answer.find(kEndOfMessage);
    const auto line = answer.find('\n');
    complete = mark != std::string::npos || line != std::string::npos;
    if (mark != std::string::npos)
        answer.erase(mark);
    std::size_t i = 0;
    while (i < answer.size() && answer[i] == ' ')
        ++i;
    const std::size_t digits = i;
    while (i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i])) && i - digits < 9)
        ++i;
    if (!complete) {
        // "<level>" and five blanks.
        complete = i > digits && answer.size() >= i + 5 && answer.compare(i, 5, "     ") == 0;
        if (!complete)
            return false;
    }
    if (i == digits)
        return false;
    level = std::atoi(answer.substr(digits, i - digits).c_str());
    passkey.clear();
    while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t'))
        ++i;
    while (i < answer.size() && !std::isspace(static_cast<unsigned char>(answer[i])))
        passkey += answer[i++];
    return true;
}

AgentTextServer::AgentTextServer(std::string service, std::shared_ptr<TextServiceHandler> handler,
                                 TextServerOptions options)
    : service_(std::move(service)), handler_(std::move(handler)), options_(std::move(options))
{
}

AgentTextServer::~AgentTextServer() { Stop(); }

int AgentTextServer::Start(std::uint32_t port, const char* bindAddress)
{
    if (listener_)
        return 0;
    MOStatusHandle status;
    auto listener = std::make_unique<MOListenSocket>(port, status, bindAddress);
    if (status.HasError())
        return status.Get()->GetCode() ? static_cast<int>(status.Get()->GetCode()) : WSAEINVAL;
    port_ = listener->GetPort();
    listener_ = std::move(listener);
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return 0;
}

int AgentTextServer::Rebind(std::uint32_t port, const char* bindAddress)
{
    if (!listener_)
        return WSANOTINITIALISED;
    MOStatusHandle status;
    auto listener = std::make_unique<MOListenSocket>(port, status, bindAddress);
    if (status.HasError())
        return status.Get()->GetCode() ? static_cast<int>(status.Get()->GetCode()) : WSAEINVAL;
    rebinding_ = true;
    listener_->CloseListener();
    if (acceptThread_.joinable())
        acceptThread_.join();
    listener_ = std::move(listener);
    port_ = listener_->GetPort();
    rebinding_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return 0;
}

void AgentTextServer::Stop()
{
    if (!listener_)
        return;
    stopping_ = true;
    listener_->CloseListener();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Connection& c : live_)
            shutdown(c.fd, SHUT_RDWR);
    }
    if (acceptThread_.joinable())
        acceptThread_.join();
    ReapEnded(true);
    listener_.reset();
}

void AgentTextServer::ReapEnded(bool all)
{
    std::list<Connection> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = live_.begin(); it != live_.end();) {
            auto next = std::next(it);
            if (all || it->done)
                ended.splice(ended.end(), live_, it);
            it = next;
        }
    }
    for (Connection& c : ended) {
        if (c.thread.joinable())
            c.thread.join();
        closesocket(c.fd);
    }
}

namespace {

// Whether the peer of a connection has closed it (or it failed).
bool PeerHasGone(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

MOPeerSlots::Key KeyOf(const void* connection)
{
    return reinterpret_cast<MOPeerSlots::Key>(connection);
}

} // namespace

void AgentTextServer::AcceptLoop()
{
    while (!stopping_ && !rebinding_) {
        MOStatusHandle status;
        std::unique_ptr<MOSocket> accepted(listener_->Accept(status));
        if (!accepted) {
            if (stopping_ || rebinding_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        ReapEnded(false);
        // The address as accept told it: a peer that resets its connection
        // keeps its own address in the brake and the slots.
        const FNCString address = accepted->GetPeerAddress();
        const std::string peer(address.Data(), address.Length());
        // The connection's handle is ours from here on.
        const int fd = dup(accepted->GetHandle());
        accepted.reset();
        if (fd < 0)
            continue;
        std::string refusalLine;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                closesocket(fd);
                continue;
            }
            Connection& c = live_.emplace_back();
            // Until its peer is known to be admitted it holds none of the
            // served slots, only one of those of connections being admitted
            // (none when its name is known already). When they are all taken,
            // a peer below its share takes the place of the connection waiting
            // longest among the addresses holding the most, even one each, so
            // that no number of addresses on slow look-ups shuts out a client
            // whose name comes at once.
            if (!names_.IsKept(peer) && !admitting_.Take(peer, KeyOf(&c)) && !GiveWayLocked(c, peer)) {
                live_.pop_back();
                if (limitNote_.Note())
                    refusalLine = "The \"" + service_ + "\" server refuses connections: " +
                                  std::to_string(admitting_.Count()) + " are being admitted (at most " +
                                  std::to_string(admitting_.Total()) + "), " +
                                  std::to_string(admitting_.CountOf(peer)) + " of them from " + peer +
                                  " (at most " + std::to_string(admitting_.PerPeer()) + " from one address)";
                closesocket(fd);
            } else {
                c.fd = fd;
                c.peer = peer;
                c.stage = Stage::kAdmitting;
                try {
                    c.thread = std::thread([this, &c] {
                        Serve(c);
                        {
                            // The slot is free before the peer sees the close.
                            std::lock_guard<std::mutex> held(mutex_);
                            LeaveStageLocked(c);
                        }
                        shutdown(c.fd, SHUT_RDWR);
                        c.done = true;
                    });
                } catch (const std::system_error& e) {
                    // No thread to serve it (the system's limit of tasks):
                    // the connection is refused, and the server goes on.
                    LeaveStageLocked(c);
                    live_.pop_back();
                    closesocket(fd);
                    if (limitNote_.Note())
                        refusalLine = "The \"" + service_ + "\" server refuses connections: no thread can be made "
                                      "to serve the one from " + peer + " (" + e.what() + ")";
                }
            }
        }
        if (!refusalLine.empty() && log_)
            log_(refusalLine);
    }
}

bool AgentTextServer::GiveWayLocked(Connection& connection, const std::string& peer)
{
    const MOPeerSlots::Key victim = admitting_.MakeRoom(peer, true);
    if (victim == 0)
        return false;
    for (Connection& c : live_) {
        if (KeyOf(&c) == victim) {
            c.stage = Stage::kClosed; // its place was given back above
            c.dropped = true;
        }
    }
    names_.Wake();
    return admitting_.Take(peer, KeyOf(&connection));
}

void AgentTextServer::LeaveStageLocked(Connection& connection)
{
    switch (connection.stage) {
    case Stage::kAdmitting:
        admitting_.Give(KeyOf(&connection));
        break;
    case Stage::kServed:
        if (slots_.Give(KeyOf(&connection)))
            --connections_;
        break;
    case Stage::kClosed:
        break;
    }
    connection.stage = Stage::kClosed;
}

bool AgentTextServer::TakeSlot(Connection& connection, std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return false;
    const std::string& peer = connection.peer;
    LeaveStageLocked(connection);
    bool taken = slots_.Take(peer, KeyOf(&connection));
    if (!taken) {
        // A slot is free the moment its peer has closed, whenever its thread
        // sees that.
        for (Connection& c : live_) {
            if (c.stage == Stage::kServed && !c.busy && PeerHasGone(c.fd)) {
                LeaveStageLocked(c);
                shutdown(c.fd, SHUT_RDWR);
            }
        }
        taken = slots_.Take(peer, KeyOf(&connection));
    }
    if (!taken) {
        // Full: a peer below its share makes room, by the connection idle
        // longest among the addresses holding the most, even when those hold
        // one each (so that as many addresses as there are slots, each with
        // an idle session, shut out no one).
        if (const MOPeerSlots::Key victim = slots_.MakeRoom(peer, true)) {
            for (Connection& c : live_) {
                if (KeyOf(&c) != victim)
                    continue;
                c.stage = Stage::kClosed;
                --connections_;
                shutdown(c.fd, SHUT_RDWR);
                if (limitNote_.Note())
                    line = "The \"" + service_ + "\" server is full (" + std::to_string(slots_.Total()) +
                           " connections): it closed an idle connection from " + c.peer +
                           ", which holds the most, to serve " + peer;
            }
            taken = slots_.Take(peer, KeyOf(&connection));
        }
    }
    if (!taken) {
        if (limitNote_.Note())
            line = "The \"" + service_ + "\" server refuses connections: " + std::to_string(slots_.Count()) +
                   " of at most " + std::to_string(slots_.Total()) + " are open, " +
                   std::to_string(slots_.CountOf(peer)) + " of them from " + peer + " (at most " +
                   std::to_string(slots_.PerPeer()) + " from one address)";
        return false;
    }
    connection.stage = Stage::kServed;
    ++connections_;
    return true;
}

bool AgentTextServer::SetBusy(Connection& connection, bool busy)
{
    connection.busy = busy;
    return slots_.SetBusy(KeyOf(&connection), busy);
}

void AgentTextServer::Serve(Connection& connection)
{
    const int fd = connection.fd;
    TextSession session;
    const std::string dotted = connection.peer;
    // One look-up of the peer's name, shared by its address's connections and
    // bounded in time; a name counts only when it resolves back to the address.
    const MOPeerName named = names_.Lookup(dotted, stopping_, &connection.dropped);
    if (named.outcome == MOPeerName::kStopped)
        return;
    if (named.outcome == MOPeerName::kNoThread) {
        // Nothing decides this peer now: it is refused, and may come again.
        if (log_ && limitNote_.Note())
            log_("The \"" + service_ + "\" server refuses connections: " +
                 PeerNameProblem(named, names_.GetLookupTime()) + " of " + dotted);
        return;
    }
    if (named.outcome == MOPeerName::kNamed)
        session.peer = named.name;
    std::uint8_t flag = 0;
    if (!AdmitTextClient(session.peer, dotted, flag)) {
        if (log_ && refusalNotes_.Note(dotted)) {
            std::string why = named.outcome == MOPeerName::kNamed
                                  ? "no entry of the client list " + ClientListSource().string() +
                                        " admits it (named \"" + Lower(named.name) + "\")"
                                  : PeerNameProblem(named, names_.GetLookupTime()) + ", and no entry of the client list " +
                                        ClientListSource().string() + " is that address";
            if (flag == 0 && named.outcome == MOPeerName::kNamed) {
                ClientHostEntry entry;
                if (FindClientHost(Lower(named.name).c_str(), entry))
                    why = "its entry in the client list " + ClientListSource().string() + " has flag 0";
            }
            log_("The \"" + service_ + "\" server refused the connection from " + dotted + ": " + why);
        }
        SendText(fd, kUnauthorizedReply);
        return;
    }
    std::string line;
    const bool served = TakeSlot(connection, line);
    if (!line.empty() && log_)
        log_(line);
    if (!served)
        return; // over the limits: closed at once
    if (session.peer.empty())
        session.peer = dotted;
    session.granted = flag;
    const std::uint32_t challenge = NewChallenge();
    if (!SendText(fd, "GENERAL: " + std::to_string(flag) + " " + std::to_string(challenge) + kEndOfMessage))
        return;

    // The login answer.
    std::string buffer;
    int level = 0;
    std::string passkey;
    bool complete = false;
    bool parsed = false;
    // The answer comes whole within the login time of the accept.
    const std::uint64_t loginDeadline = hd::win32::ClockNow() + loginTimeout_;
    while (!complete) {
        const std::uint64_t now = hd::win32::ClockNow();
        if (buffer.size() > options_.maxRequest || now >= loginDeadline ||
            !ReceiveMore(fd, buffer, static_cast<DWORD>(std::min<std::uint64_t>(idleTimeout_, loginDeadline - now)),
                         stopping_))
            return;
        parsed = ParseLoginAnswer(buffer, complete, level, passkey);
    }
    bool accepted = parsed && level >= 0 && level <= session.granted;
    if (accepted && level >= 2) {
        // Checked only once the brake of the peer's address lets it.
        // A guess waiting in the brake holds no slot that anyone else
        // needs: it is the first to give way, and is closed then.
        const std::uint64_t notBefore = brake_->AnswerNotBefore(connection.peer);
        if (notBefore != 0)
            slots_.SetWaiting(KeyOf(&connection));
        if (!MOLoginBrake::WaitUntil(notBefore, stopping_, fd) ||
            (notBefore != 0 && !SetBusy(connection, false)))
            return;
        FNCString password;
        char expected[33] = {};
        if (GetAgentPassword(password) && password.Length() > 0) {
            std::string scrambled(password.Data(), password.Length());
            CreatePasskey(scrambled.data(), challenge, expected);
        }
        accepted = expected[0] != '\0' && passkey == expected;
        if (accepted) {
            brake_->Succeeded(connection.peer);
        } else if (const unsigned failures = brake_->Failed(connection.peer); failures && log_) {
            log_("Wrong logins on \"" + service_ + "\": " + std::to_string(failures) + " from " + connection.peer +
                 "; each further login from that address is answered after a delay");
        }
    }
    if (!accepted) {
        SendText(fd, std::string(kLoginFailed) + options_.refusal);
        return;
    }
    session.level = level;
    if (!SendText(fd, kLoginAccepted))
        return;
    buffer.clear();

    // Requests.
    for (;;) {
        std::string request;
        for (;;) {
            if (options_.commandsEndBySilence && buffer.rfind("200|", 0) == 0 &&
                buffer.find(kEndOfMessage) == std::string::npos) {
                // A command may hold '|' anywhere: it ends when the client pauses.
                if (buffer.size() > options_.maxRequest)
                    return;
                const Received got = ReceiveWithin(fd, buffer, kCommandSilence, stopping_);
                if (got == Received::Ended)
                    return;
                if (got == Received::TimedOut) {
                    request.swap(buffer);
                    buffer.clear();
                    break;
                }
                continue;
            }
            if (TakeTextRequest(buffer, request))
                break;
            if (buffer.size() > options_.maxRequest || !ReceiveMore(fd, buffer, idleTimeout_, stopping_))
                return;
        }
        if (request.size() > options_.maxRequest)
            return;
        int code = -1;
        const auto bar = request.find('|');
        if (bar != std::string::npos && bar > 0 && bar <= 9 &&
            std::all_of(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(bar),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
            code = std::atoi(request.substr(0, bar).c_str());
        std::string reply;
        // A connection that gave way to another as its request came is
        // closed: the request is not run, since its reply could not go.
        if (!SetBusy(connection, true))
            return;
        try {
            reply = handler_ ? handler_->HandleRequest(code, request, session) : std::string();
        } catch (...) {
            return;
        }
        // Idle from here: a peer that closes once it has its reply frees the
        // slot at once.
        SetBusy(connection, false);
        if (!SendText(fd, reply + kEndOfMessage))
            return;
    }
}

} // namespace hd::agent
