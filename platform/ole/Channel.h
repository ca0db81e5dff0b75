#pragma once
// One end of an OLE channel: a connected AF_UNIX stream socket read on the
// user-interface thread. Frames are read as they arrive; answers go to the
// call waiting for them, requests and notices to the handlers. A frame over
// kMaxFrame, an unknown kind or an answer to no call closes the channel.
#include "platform/ole/Ole.h"
#include "platform/ole/Wire.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QSocketNotifier;

namespace hd::ole {

// Where the running object of a class listens.
std::filesystem::path RunningObjectPath(REFCLSID clsid);

class Channel : public std::enable_shared_from_this<Channel> {
public:
    // A request: its kind, its call number and its data after the header.
    using RequestHandler = std::function<void(wire::Kind kind, std::uint32_t call, wire::Reader& data)>;

    // Takes the descriptor (connected, of either side). The channel is read
    // on the user-interface thread from the next turn of its loop.
    static std::shared_ptr<Channel> Open(int fd);
    ~Channel();

    // Handlers run on the user-interface thread.
    void OnRequest(RequestHandler handler);
    void OnNotice(std::function<void(wire::Kind)> handler);
    void OnClosed(std::function<void()> handler);

    // Sends a request and waits for its answer (data after the header). A
    // closed channel answers RPC_E_DISCONNECTED, a time-out RPC_E_TIMEOUT, a
    // wait left for a close from outside (or not begun, the program closing)
    // RPC_E_CALL_CANCELED.
    HRESULT Call(wire::Kind kind, const wire::Writer& data, std::string& answer,
                 std::uint64_t timeoutMs = kCallTimeoutMs);
    // Sends the answer to a request, or a notice (call 0).
    bool Answer(std::uint32_t call, const wire::Writer& data);
    bool Notify(wire::Kind kind);

    // Closes the socket; pending calls fail, the closed handler runs once
    // (on the user-interface thread). Safe from any thread, more than once.
    void Close();
    bool IsClosed() const;

private:
    explicit Channel(int fd);
    void Start();
    void Readable();
    void Dispatch(std::string_view frame);
    bool Send(const std::string& frame);
    void CloseOnGuiThread();

    struct Pending {
        bool done = false;
        std::string answer;
    };

    int m_fd;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::mutex m_sendMutex;
    bool m_closed = false;
    bool m_closedReported = false;
    std::uint32_t m_nextCall = 1;
    std::map<std::uint32_t, std::shared_ptr<Pending>> m_pending;
    std::string m_in;
    QSocketNotifier* m_notifier = nullptr;
    RequestHandler m_request;
    std::function<void(wire::Kind)> m_notice;
    std::function<void()> m_onClosed;
};

} // namespace hd::ole
