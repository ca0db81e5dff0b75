#include "eventwarden/VodizListener.h"

#include "eventwarden/EventJournal.h"
#include "eventwarden/EventRecord.h"
#include "eventwarden/EventWarden.h"
#include "eventwarden/KnownHosts.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace warden {

namespace {

// One token as the runtime's token routine takes it: separators before it are
// skipped, it ends at the next separator, which is used up.
std::string_view NextToken(std::string_view& rest, char separator)
{
    while (!rest.empty() && rest.front() == separator)
        rest.remove_prefix(1);
    const std::size_t end = rest.find(separator);
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return token;
}

constexpr int kPollSliceMs = 50;
// How often events that wait for room in the queue try again.
constexpr int kRoomRetryMs = 10;
// An unknown host's events that wait with the listener for room in the
// queue: beyond this many, its lines are left unread until there is room.
constexpr std::size_t kUnknownWaitingMax = 64;

// Every connection is made to end with a reset, whoever closes it: the
// listener, or the system when the process dies. A sender takes only an
// orderly close for the word that its event was taken.
void ResetOnClose(int socket)
{
    const linger now{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

// Ends a connection so that its sender does not take it for an answer.
void Reset(int socket)
{
    ResetOnClose(socket);
    ::close(socket);
}

// Ends a connection whose event is kept: an orderly close, the sender's
// acknowledgment. What came after the line is read first: a close with
// bytes unread would end the connection with a reset.
void Acknowledge(int socket)
{
    char rest[4096];
    for (std::size_t drained = 0; drained < kVodizReadMax;) {
        const ssize_t n = ::recv(socket, rest, sizeof rest, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        drained += static_cast<std::size_t>(n);
    }
    const linger orderly{0, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &orderly, sizeof orderly);
    ::close(socket);
}

// A test's hold: while the file HELMDECK_VODIZ_HOLD names exists, lines read
// wait before the journal (so that a test can kill the service meanwhile);
// a stop ends the hold.
void HoldBeforeJournal(std::size_t lines, const std::atomic<bool>& stop)
{
    const char* hold = std::getenv("HELMDECK_VODIZ_HOLD");
    if (!hold || !*hold || ::access(hold, F_OK) != 0)
        return;
    std::printf("vodiz: held before the journal: %zu lines\n", lines);
    std::fflush(stdout);
    while (!stop && ::access(hold, F_OK) == 0)
        ::Sleep(10);
}

// A connection being read.
struct Connection {
    DWORD peer = 0;
    bool known = false;
    bool whole = false;
    std::uint64_t order = 0; // of its accept
    std::uint64_t deadline = 0;
    std::string text;       // at most kVodizMessageMax bytes
    std::size_t received = 0; // of the line, those dropped included
};

// Reads what has come; true once the message is whole (a line feed or the
// peer's close). Of a longer line the first kVodizMessageMax bytes are the
// message; the rest is read and dropped, so that the line is taken and
// acknowledged like any other. `failed` for a failed read, or a line that
// goes on past kVodizReadMax bytes.
bool ReadSome(int socket, Connection& c, bool& failed)
{
    failed = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed = errno != EAGAIN && errno != EWOULDBLOCK;
            return false;
        }
        if (n == 0)
            return true; // the peer closed: the message is what came
        const std::string_view piece(buffer, static_cast<std::size_t>(n));
        const std::size_t end = piece.find('\n');
        const std::string_view line = piece.substr(0, end == std::string_view::npos ? piece.size() : end + 1);
        c.text += line.substr(0, kVodizMessageMax - c.text.size());
        c.received += line.size();
        if (end != std::string_view::npos)
            return true;
        if (c.received > kVodizReadMax) {
            failed = true;
            return false;
        }
    }
}

std::unique_ptr<EventRecord> EventOf(const Connection& c)
{
    const VodizMessage message = SplitVodizMessage(c.text);
    auto event = std::make_unique<EventRecord>(EventRecord::kStatusEvent);
    event->m_HostName = message.host;
    event->m_SubsystemName = message.subsystem;
    event->m_StatusString = message.status;
    event->m_HostAddress = c.peer;
    event->m_KnownHost = c.known;
    return event;
}

} // namespace

VodizMessage SplitVodizMessage(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    VodizMessage m;
    m.host = NextToken(text, ' ');
    m.subsystem = NextToken(text, ' ');
    m.status = NextToken(text, '\n');
    return m;
}

std::uint16_t VodizPort()
{
    if (const servent* entry = getservbyname(kVodizService, nullptr))
        return ntohs(static_cast<std::uint16_t>(entry->s_port));
    return kVodizPort;
}

VodizListener::~VodizListener()
{
    Stop();
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_listening >= 0)
        closesocket(m_listening);
    m_listening = -1;
    if (m_wake >= 0)
        ::close(m_wake);
    m_wake = -1;
}

int VodizListener::OpenPort(std::uint16_t port, int& error, const char*& what)
{
    const auto fail = [&](int s, const char* step) {
        error = errno;
        what = step;
        if (s >= 0)
            closesocket(s);
        return -1;
    };
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return fail(-1, "Socket Create Failed");
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Connections accepted from it are born with it too, so none is ever
    // without it, not even between its accept and its own setting.
    ResetOnClose(s);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(s, "Socket Bind Failed");
    // Senders make one connection per message: a backlog of 5 makes a
    // burst of them wait seconds for the kernel's retries, so connections
    // wait in a queue of the system's size instead.
    if (::listen(s, SOMAXCONN) != 0)
        return fail(s, "Socket Listen Failed");
    return s;
}

bool VodizListener::Bind()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_listening >= 0)
            return true;
    }
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    const std::uint16_t port = VodizPort();
    int error = 0;
    const char* what = "";
    const int s = OpenPort(port, error, what);
    if (s < 0) {
        // Without a socket or the port the listener cannot work: it says so,
        // with the port, and the service does not start.
        std::fprintf(stderr, "%s: port %u/tcp (%s): %s\n", what, static_cast<unsigned>(port), kVodizService,
                     std::strerror(error));
        if (error == EADDRINUSE)
            std::fprintf(stderr, "The port number may already be in use.\n");
        std::fflush(stderr);
        ReportServiceEvent("Trap Listener failed to allocate vodiz port");
        return false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_listening = s;
    m_port = port;
    return true;
}

int VodizListener::Rebind(std::uint16_t port)
{
    int error = 0;
    const char* what = "";
    const int s = OpenPort(port, error, what);
    if (s < 0)
        return error;
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_running) {
        // No thread watches the socket: it is changed here.
        if (m_listening >= 0)
            closesocket(m_listening);
        m_listening = s;
        m_port = port;
        return 0;
    }
    if (m_moving >= 0)
        closesocket(m_moving);
    m_moving = s;
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    // The thread takes it within its next pass; a thread that ends first
    // closes it.
    m_moved.wait(hold, [&] { return m_moving != s || !m_running; });
    if (m_listening != s)
        return ESHUTDOWN;
    m_port = port;
    return 0;
}

std::uint16_t VodizListener::Port() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_listening >= 0 ? m_port : 0;
}

HANDLE VodizListener::Start(HANDLE stopEvent)
{
    if (!Bind())
        return nullptr;
    m_stopEvent = stopEvent;
    m_stop = false;
    return CreateThread(nullptr, 0, &VodizListener::ThreadProc, this, 0, nullptr);
}

void VodizListener::Stop()
{
    m_stop = true;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
}

std::size_t VodizListener::ActiveReaders() const
{
    return m_reading;
}

bool VodizListener::Stopping() const
{
    return m_stop || (m_stopEvent && WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0);
}

DWORD VodizListener::ThreadProc(LPVOID self)
{
    return static_cast<VodizListener*>(self)->Run();
}

DWORD VodizListener::Run()
{
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s", what);
        ReportServiceEvent("Trap Listener failed to allocate vodiz port");
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_listening >= 0)
            closesocket(m_listening);
        m_listening = -1;
        return DWORD{1};
    };
    int s = -1;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        s = m_listening;
    }
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (poller < 0 || wake < 0) {
        if (poller >= 0)
            ::close(poller);
        if (wake >= 0)
            ::close(wake);
        return fail("Socket Listen Failed\n");
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_wake = wake;
        m_running = true;
    }
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = s;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, s, &watch);
    watch.data.fd = wake;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, wake, &watch);

    std::unordered_map<int, Connection> open;
    std::unordered_map<DWORD, std::size_t> perAddress;
    std::size_t unknownOpen = 0;
    std::deque<int> parked; // unknown hosts' whole lines waiting for room
    std::deque<Taken> taken;
    Waiting waiting; // unknown hosts' kept events without room in the queue yet
    const auto forget = [&](int socket) {
        const auto found = open.find(socket);
        if (--perAddress[found->second.peer] == 0)
            perAddress.erase(found->second.peer);
        if (!found->second.known)
            --unknownOpen;
        open.erase(found);
    };
    const auto take = [&](int socket) {
        Connection& c = open.at(socket);
        taken.push_back({socket, EventOf(c)});
        forget(socket);
    };
    const auto whole = [&](int socket, Connection& c) {
        c.whole = true;
        ::epoll_ctl(poller, EPOLL_CTL_DEL, socket, nullptr);
        if (c.known || (parked.empty() && waiting.size() + taken.size() < kUnknownWaitingMax))
            take(socket);
        else
            parked.push_back(socket);
    };
    // A connection that holds no line yet gives way to a newcomer that the
    // limits would refuse: the silent one first, then the one that came
    // first, among those that count against the same limit.
    std::uint64_t accepts = 0;
    const auto giveWay = [&](const auto& counts) {
        int victim = -1;
        const Connection* chosen = nullptr;
        // Bytes that have come and are not read yet count: a sender whose
        // line is on its way is not silent.
        const auto silent = [](int socket, const Connection& c) {
            int pending = 0;
            return c.received == 0 && (::ioctl(socket, FIONREAD, &pending) != 0 || pending == 0);
        };
        bool chosenSilent = false;
        for (const auto& [socket, c] : open) {
            if (c.whole || !counts(c))
                continue;
            const bool quiet = silent(socket, c);
            if (!chosen || (quiet && !chosenSilent) || (quiet == chosenSilent && c.order < chosen->order)) {
                victim = socket;
                chosen = &c;
                chosenSilent = quiet;
            }
        }
        if (victim < 0)
            return false;
        ::epoll_ctl(poller, EPOLL_CTL_DEL, victim, nullptr);
        Reset(victim);
        forget(victim);
        return true;
    };
    std::uint64_t lastSweep = hd::win32::ClockNow();
    std::vector<epoll_event> ready(256);
    while (!Stopping()) {
        const int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()),
                                   waiting.empty() ? kPollSliceMs : kRoomRetryMs);
        if (Stopping())
            break;
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == wake) {
                std::uint64_t count = 0;
                (void)!::read(wake, &count, sizeof count);
                // A new port to listen on: the old one is closed.
                std::lock_guard<std::mutex> hold(m_lock);
                if (m_moving >= 0) {
                    ::epoll_ctl(poller, EPOLL_CTL_DEL, s, nullptr);
                    closesocket(s);
                    s = m_listening = m_moving;
                    m_moving = -1;
                    epoll_event moved{};
                    moved.events = EPOLLIN;
                    moved.data.fd = s;
                    ::epoll_ctl(poller, EPOLL_CTL_ADD, s, &moved);
                    m_moved.notify_all();
                }
                continue;
            }
            if (fd == s) {
                for (int accepted = 0; accepted < 256; ++accepted) {
                    sockaddr_in peer{};
                    socklen_t length = sizeof peer;
                    const int connection =
                        ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (connection < 0)
                        break;
                    ResetOnClose(connection);
                    Connection c;
                    c.peer = ntohl(peer.sin_addr.s_addr);
                    c.known = WardenKnownHosts().IsKnown(c.peer);
                    const DWORD from = c.peer;
                    const bool known = c.known;
                    const auto mine = perAddress.find(from);
                    bool room = true;
                    if (mine != perAddress.end() && mine->second >= kVodizPerAddress)
                        room = giveWay([&](const Connection& o) { return o.peer == from; });
                    if (room && !known && unknownOpen >= kVodizConnections - kVodizKnownRoom)
                        room = giveWay([](const Connection& o) { return !o.known; });
                    if (room && open.size() >= kVodizConnections)
                        room = giveWay([](const Connection& o) { return !o.known; }) ||
                               (known && giveWay([](const Connection&) { return true; }));
                    if (!room) {
                        Reset(connection);
                        continue;
                    }
                    c.order = ++accepts;
                    c.deadline = hd::win32::ClockNow() + kVodizLineMs;
                    ++perAddress[c.peer];
                    if (!c.known)
                        ++unknownOpen;
                    epoll_event e{};
                    e.events = EPOLLIN | EPOLLRDHUP;
                    e.data.fd = connection;
                    ::epoll_ctl(poller, EPOLL_CTL_ADD, connection, &e);
                    open.emplace(connection, std::move(c));
                }
                continue;
            }
            const auto found = open.find(fd);
            if (found == open.end() || found->second.whole)
                continue;
            bool failed = false;
            if (ReadSome(fd, found->second, failed)) {
                whole(fd, found->second);
            } else if (failed) {
                ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
                Reset(fd);
                forget(fd);
            }
        }
        // Lines that waited for room, in their order, as room comes.
        while (!parked.empty() && waiting.size() + taken.size() < kUnknownWaitingMax) {
            take(parked.front());
            parked.pop_front();
        }
        // Connections past their time yield nothing.
        const std::uint64_t now = hd::win32::ClockNow();
        if (now - lastSweep >= static_cast<std::uint64_t>(kPollSliceMs) / 2) {
            lastSweep = now;
            std::vector<int> late;
            for (const auto& [socket, c] : open)
                if (!c.whole && now >= c.deadline)
                    late.push_back(socket);
            for (const int socket : late) {
                ::epoll_ctl(poller, EPOLL_CTL_DEL, socket, nullptr);
                Reset(socket);
                forget(socket);
            }
        }
        m_reading = open.size();
        Keep(taken, waiting);
    }
    // The stop: a connection with a whole line in it is taken and kept, the
    // rest are reset.
    std::vector<int> rest;
    for (auto& [socket, c] : open) {
        bool failed = false;
        if (c.whole || ReadSome(socket, c, failed))
            rest.push_back(socket);
        else
            Reset(socket);
    }
    for (const int socket : rest)
        taken.push_back({socket, EventOf(open.at(socket))});
    open.clear();
    m_reading = 0;
    Keep(taken, waiting);
    // Whatever still waits for room is in the journal for the next start.
    std::lock_guard<std::mutex> hold(m_lock);
    ::close(poller);
    closesocket(m_listening);
    m_listening = -1;
    if (m_moving >= 0)
        closesocket(m_moving);
    m_moving = -1;
    m_running = false;
    m_moved.notify_all();
    ::close(m_wake);
    m_wake = -1;
    return 0;
}

void VodizListener::Keep(std::deque<Taken>& taken, Waiting& waiting)
{
    CEventQueue& queue = WardenApp().MainQueue();
    if (!taken.empty()) {
        // Kept together: one append and one sync for all the lines of a pass.
        // Connections that come meanwhile wait in the system's queue, and
        // the next pass keeps them together in their turn.
        std::vector<EventRecord*> events;
        events.reserve(taken.size());
        for (const Taken& t : taken)
            events.push_back(t.event.get());
        HoldBeforeJournal(events.size(), m_stop);
        EventJournal& journal = WardenJournal();
        if (!journal.AcceptAll(events)) {
            // Not on the disk (a full disk, or no journal at all): no sender
            // is told its event was taken. Each is reset and sends it again;
            // a line written but not synced is ended here, so that only the
            // copy sent again runs.
            for (const Taken& t : taken) {
                journal.Finish(t.event->m_JournalId);
                Reset(t.socket);
            }
            taken.clear();
        }
        // The sender sees the orderly close only once its event is on the disk.
        for (const Taken& t : taken)
            Acknowledge(t.socket);
        for (Taken& t : taken) {
            EventRecord* event = t.event.release();
            if (!event->m_KnownHost && event->m_JournalId != 0)
                waiting.emplace_back(event);
            else if (event->m_JournalId != 0)
                queue.PutHeld(event); // kept in the journal when the service stops meanwhile
            else
                queue.Put(event);
        }
        taken.clear();
    }
    while (!waiting.empty() && queue.TryPutHeld(waiting.front().get()))
        waiting.front().release(), waiting.pop_front();
}

} // namespace warden
