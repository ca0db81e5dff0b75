#pragma once
// A scripted agent on loopback for the agent client's tests: every connection
// runs the test's script on a thread of the agent's own, one after the other.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace commtest {

// One accepted connection as a script sees it.
class AgentPeer {
public:
    explicit AgentPeer(int fd) : fd_(fd) {}
    void Send(const std::string& text);
    // What arrives until `silenceMs` pass without a byte, the peer closes, or
    // `max` bytes have come.
    std::string Read(int silenceMs = 200, std::size_t max = 1 << 20);
    // Reads until `text` is among what came (at most 5 s); what came.
    std::string ReadUntil(const std::string& text);
    bool PeerClosed(int waitMs = 2000);

private:
    int fd_;
};

class LoopbackAgent {
public:
    using Script = std::function<void(AgentPeer&)>;
    explicit LoopbackAgent(Script script);
    ~LoopbackAgent();
    LoopbackAgent(const LoopbackAgent&) = delete;
    LoopbackAgent& operator=(const LoopbackAgent&) = delete;

    std::uint32_t Port() const { return port_; }
    int Connections() const { return connections_.load(); }
    // Everything the scripts recorded with Note.
    std::string Notes();
    void Note(const std::string& text);

private:
    void Run();

    Script script_;
    int listener_ = -1;
    std::uint32_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::string notes_;
    std::thread thread_;
};

// The data root's services file with "spagent" on the port (0: no entry).
void WriteAgentService(std::uint32_t port);

} // namespace commtest
