#include "eventwarden/VodizListener.h"

#include "eventwarden/EventRecord.h"
#include "eventwarden/EventWarden.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Thread.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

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
    EndReaders();
    if (m_listening >= 0)
        closesocket(m_listening);
}

HANDLE VodizListener::Start(HANDLE stopEvent)
{
    m_stopEvent = stopEvent;
    m_stop = false;
    return CreateThread(nullptr, 0, &VodizListener::ThreadProc, this, 0, nullptr);
}

void VodizListener::Stop()
{
    m_stop = true;
    std::lock_guard<std::mutex> hold(m_lock);
    // A pending accept on Linux does not end when the socket is closed; the
    // listener looks at the stop every few ms, and shutting the socket down
    // wakes it at once.
    if (m_listening >= 0)
        ::shutdown(m_listening, SHUT_RDWR);
    m_changed.notify_all();
}

std::size_t VodizListener::ActiveReaders() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_reading + m_waiting.size();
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
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    // Without a socket or the port the listener cannot work: it says so and ends.
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s", what);
        ReportServiceEvent("Trap Listener failed to allocate vodiz port");
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_listening >= 0)
            closesocket(m_listening);
        m_listening = -1;
        return DWORD{1};
    };
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return fail("Socket Create Failed\n");
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_listening = s;
    }
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(VodizPort());
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        std::fprintf(stderr, "Socket Bind Failed\n");
        if (error == WSAEADDRINUSE)
            std::fprintf(stderr, "The port number may already be in use.\n");
        return fail("");
    }
    // Senders make one connection per message: a backlog of 5 makes a
    // burst of them wait seconds for the kernel's retries, so connections
    // wait in a queue of the system's size instead.
    if (::listen(s, SOMAXCONN) != 0)
        return fail("Socket Listen Failed\n");

    while (!Stopping()) {
        {
            // At most kVodizReaders connections are taken at once; the others
            // wait in the socket's queue.
            std::unique_lock<std::mutex> hold(m_lock);
            while (m_reading + m_waiting.size() >= kVodizReaders && !Stopping())
                m_changed.wait_for(hold, std::chrono::milliseconds(kPollSliceMs));
        }
        pollfd p{s, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollSliceMs);
        if (ready <= 0 || Stopping())
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int connection = ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (connection < 0)
            continue; // retried at once, unless the stop came
        std::lock_guard<std::mutex> hold(m_lock);
        m_waiting.push_back({connection, ntohl(peer.sin_addr.s_addr)});
        if (m_idleReaders == 0 && m_readers.size() < kVodizReaders)
            m_readers.emplace_back([this] { Serve(); });
        else
            m_changed.notify_all();
    }
    EndReaders();
    std::lock_guard<std::mutex> hold(m_lock);
    closesocket(m_listening);
    m_listening = -1;
    return 0;
}

void VodizListener::Serve()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        if (Stopping())
            return;
        if (m_waiting.empty()) {
            ++m_idleReaders;
            m_changed.wait_for(hold, std::chrono::milliseconds(kPollSliceMs));
            --m_idleReaders;
            continue;
        }
        const Connection c = m_waiting.front();
        m_waiting.pop_front();
        ++m_reading;
        hold.unlock();
        Read(c.socket, c.peerAddress);
        hold.lock();
        --m_reading;
        m_changed.notify_all();
    }
}

void VodizListener::EndReaders()
{
    std::list<std::thread> readers;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
        m_changed.notify_all();
        readers.swap(m_readers);
    }
    for (std::thread& reader : readers)
        if (reader.joinable())
            reader.join();
    // Connections that no reader took are closed unread.
    std::lock_guard<std::mutex> hold(m_lock);
    for (const Connection& c : m_waiting)
        ::close(c.socket);
    m_waiting.clear();
}

void VodizListener::Read(int socket, DWORD peerAddress)
{
    char buffer[kVodizMessageMax + 1];
    std::size_t received = 0;
    bool whole = false;
    const std::uint64_t deadline = hd::win32::ClockNow() + kVodizReceiveMs;
    while (!Stopping() && hd::win32::ClockNow() < deadline) {
        pollfd p{socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollSliceMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(socket, buffer + received, kVodizMessageMax - received, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break; // a failed receive yields nothing
        }
        if (n == 0) {
            whole = true; // the peer closed: the message is what came
            break;
        }
        const std::string_view piece(buffer + received, static_cast<std::size_t>(n));
        received += static_cast<std::size_t>(n);
        if (piece.find('\n') != std::string_view::npos || received == kVodizMessageMax) {
            whole = true;
            break;
        }
    }
    if (!whole) {
        ::close(socket);
        return;
    }
    const VodizMessage message = SplitVodizMessage(std::string_view(buffer, received));
    auto* event = new EventRecord(EventRecord::kStatusEvent);
    event->m_HostName = message.host;
    event->m_SubsystemName = message.subsystem;
    event->m_StatusString = message.status;
    event->m_HostAddress = peerAddress;
    // The sender sees the close only once the event is on the disk.
    JournalEvent(*event);
    ::close(socket);
    QueueEvent(event);
}

} // namespace warden
