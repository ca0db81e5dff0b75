/*
 * Carries calls, answers and notices as length-prefixed frames over one non-blocking stream
 * socket. A notifier on the user-interface thread drains the socket into m_in, cuts it into whole
 * frames and gives each to Dispatch, which either completes a waiting call or runs a handler. Call
 * enters a Pending record in m_pending before it sends, then waits in a nested event loop or on
 * m_cv, depending on its thread. m_mutex guards the closed flag and the pending calls; m_sendMutex
 * keeps outgoing frames whole. Once m_closed is set, readers, senders and waiters all stop.
 */
#include "platform/ole/Channel.h"

#include "platform/ui/AfxApp.h"
#include "platform/ui/ModalWait.h"
#include "platform/win32/Clock.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hd::ole {

namespace {

bool IsRequest(wire::Kind kind)
{
    switch (kind) {
    case wire::Kind::Create:
    case wire::Kind::Bind:
    case wire::Kind::Invoke:
    case wire::Kind::DoVerb:
    case wire::Kind::Close: return true;
    default: return false;
    }
}

// The body starts with one byte of kind and four of call number, so even an empty notice has 5
// bytes. That is the least length Readable accepts, and the offset at which Dispatch cuts an
// answer.
std::string MakeFrame(wire::Kind kind, std::uint32_t call, const wire::Writer& data)
{
    wire::Writer body;
    body.U8(static_cast<std::uint8_t>(kind));
    body.U32(call);
    body.Bytes(data.Data().data(), data.Data().size());
    return body.Frame();
}

} // namespace

std::shared_ptr<Channel> Channel::Open(int fd)
{
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A shared_ptr has to own the channel before Start runs, because Start takes a weak pointer
    // from it. The constructor is private, which rules out make_shared.
    std::shared_ptr<Channel> channel(new Channel(fd));
    hd::ui::EnsureApplication();
    hd::ui::RunOnGuiThread([channel] { channel->Start(); });
    return channel;
}

Channel::Channel(int fd) : m_fd(fd) {}

Channel::~Channel()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // The last reference may go at the end of the notifier's own signal, so the notifier is
        // deleted later, from the event loop.
        m_notifier->deleteLater();
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

void Channel::Start()
{
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    // A strong pointer in the connection would make the channel and its notifier keep each other
    // alive until Close.
    std::weak_ptr<Channel> weak = weak_from_this();
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [weak] {
        if (auto self = weak.lock())
            self->Readable();
    });
}

void Channel::OnRequest(RequestHandler handler) { m_request = std::move(handler); }
void Channel::OnNotice(std::function<void(wire::Kind)> handler) { m_notice = std::move(handler); }
void Channel::OnClosed(std::function<void()> handler) { m_onClosed = std::move(handler); }

bool Channel::IsClosed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

void Channel::Readable()
{
    // A handler run from Dispatch may drop the last outside reference; this one keeps the members
    // valid until the loops are done.
    const std::shared_ptr<Channel> self = shared_from_this();
    if (IsClosed())
        return;
    char buffer[65536];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_in.append(buffer, static_cast<std::size_t>(n));
            // Never more than one whole frame and the next header's worth ahead.
            if (m_in.size() > kMaxFrame + 16)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended = true; // the end of the stream, or a failed socket
        break;
    }
    // One frame at a time, so that a nested loop started by a request goes on
    // with the frames after it in order.
    while (!IsClosed() && m_in.size() >= 4) {
        // The length counts the body without its own four bytes: a length of 5 takes 9 bytes out
        // of m_in.
        wire::Reader header(std::string_view(m_in).substr(0, 4));
        std::uint32_t length = 0;
        header.U32(length);
        // Without a believable length the start of the next frame cannot be found, so the stream
        // is given up.
        if (length < 5 || length > kMaxFrame) {
            Close();
            return;
        }
        if (m_in.size() - 4 < length)
            break;
        // The frame is copied and taken out of m_in before it is dispatched: a handler may run a
        // nested loop that enters Readable again and changes m_in.
        const std::string frame = m_in.substr(4, length);
        m_in.erase(0, 4 + std::size_t(length));
        Dispatch(frame);
    }
    // What the peer sent before it went is handled first: its last answer
    // and its closing notice.
    if (ended)
        Close();
}

void Channel::Dispatch(std::string_view frame)
{
    // The two reads need no check, since Readable passes on no frame under 5 bytes.
    wire::Reader reader(frame);
    std::uint8_t kindByte = 0;
    std::uint32_t call = 0;
    reader.U8(kindByte);
    reader.U32(call);
    const auto kind = static_cast<wire::Kind>(kindByte);
    if (kind == wire::Kind::Answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An answer that comes after its call gave up is dropped.
        if (auto it = m_pending.find(call); it != m_pending.end()) {
            it->second->done = true;
            it->second->answer = std::string(frame.substr(5));
            m_cv.notify_all();
        }
        return;
    }
    // A closing notice must have call number 0 and no data. With call number 7, for example, it
    // falls through to Close below.
    if (kind == wire::Kind::Closed && call == 0 && reader.AtEnd()) {
        if (m_notice)
            m_notice(kind);
        return;
    }
    // Number 0 is kept for notices. A request also closes the channel when no request handler is
    // set, as on a client's side.
    if (IsRequest(kind) && call != 0 && m_request) {
        m_request(kind, call, reader);
        return;
    }
    Close();
}

bool Channel::Send(const std::string& frame)
{
    // Held for the whole frame, as a frame may take several sends and another thread's bytes must
    // not come between them.
    std::lock_guard<std::mutex> sendLock(m_sendMutex);
    const std::uint64_t deadline = hd::win32::ClockNow() + kCallTimeoutMs;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        if (IsClosed())
            return false;
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
        // process.
        const ssize_t n = ::send(m_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && hd::win32::ClockNow() < deadline) {
            // The wait is cut into pieces of 100 ms so that a close or the deadline is noticed
            // while the peer is not reading.
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

HRESULT Channel::Call(wire::Kind kind, const wire::Writer& data, std::string& answer, std::uint64_t timeoutMs)
{
    auto pending = std::make_shared<Pending>();
    std::uint32_t call;
    {
        // The call is entered before it is sent, so that even an immediate answer finds it.
        // Numbers wrap from 4294967295 to 1, leaving out 0.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return RPC_E_DISCONNECTED;
        call = m_nextCall++;
        if (m_nextCall == 0)
            m_nextCall = 1;
        m_pending[call] = pending;
    }
    auto forget = [&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.erase(call);
    };
    if (!Send(MakeFrame(kind, call, data))) {
        forget();
        Close();
        return RPC_E_DISCONNECTED;
    }
    // The time for the answer starts after sending, which has a limit of its own.
    const std::uint64_t deadline = hd::win32::ClockNow() + timeoutMs;
    // Reads shared state, so m_mutex must be held wherever this is called.
    auto finished = [&] { return pending->done || m_closed; };
    bool cancelled = false;
    if (hd::ui::OnGuiThread() && QCoreApplication::instance()) {
        if (hd::ui::ModalWait::Refused()) {
            // The program is closing: the request is sent, its answer not awaited.
            forget();
            return RPC_E_CALL_CANCELED;
        }
        // The nested loop: everything of this thread goes on (other channels'
        // requests, windows, timers) while the answer is awaited, but what a
        // person starts is held; a close from outside leaves the wait first.
        hd::ui::ModalWait wait([&cancelled] { cancelled = true; });
        // Wakes processEvents every 20 ms. Without it a quiet loop could sleep past the deadline
        // or a cancel.
        QTimer tick;
        tick.start(20);
        for (;;) {
            {
                // The lock ends with this block: processEvents may run Dispatch, which takes the
                // same mutex.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (finished())
                    break;
            }
            if (cancelled || hd::win32::ClockNow() >= deadline)
                break;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    } else {
        std::unique_lock<std::mutex> lock(m_mutex);
        hd::win32::ClockWaitUntil(m_cv, lock, deadline, finished);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.erase(call);
    // The answer is looked at first, so one that arrived just before a close, a cancel or the
    // deadline still counts.
    if (pending->done) {
        answer = std::move(pending->answer);
        return S_OK;
    }
    if (cancelled)
        return RPC_E_CALL_CANCELED;
    return m_closed ? RPC_E_DISCONNECTED : RPC_E_TIMEOUT;
}

bool Channel::Answer(std::uint32_t call, const wire::Writer& data)
{
    return Send(MakeFrame(wire::Kind::Answer, call, data));
}

bool Channel::Notify(wire::Kind kind) { return Send(MakeFrame(kind, 0, wire::Writer())); }

// Only the first call has an effect. The socket is shut down, but its descriptor stays open until
// the destructor, so a thread still in Send cannot hit a number that has been given to another
// file.
void Channel::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        m_cv.notify_all();
    }
    ::shutdown(m_fd, SHUT_RDWR);
    if (hd::ui::OnGuiThread()) {
        CloseOnGuiThread();
    } else if (QCoreApplication* app = QCoreApplication::instance()) {
        // The queued call holds the channel, so it is still there when the user-interface thread
        // gets to it.
        std::shared_ptr<Channel> self = shared_from_this();
        QMetaObject::invokeMethod(app, [self] { self->CloseOnGuiThread(); }, Qt::QueuedConnection);
    }
}

void Channel::CloseOnGuiThread()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    // Read and written on the user-interface thread alone, hence without the lock.
    if (m_closedReported)
        return;
    m_closedReported = true;
    if (auto handler = std::move(m_onClosed))
        handler();
    m_request = nullptr;
    m_notice = nullptr;
}

} // namespace hd::ole
