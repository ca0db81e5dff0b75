#pragma once
// Raw TCP peers of a server on loopback, for the tests that play several hosts
// at once: a connection from a chosen loopback address (127.0.0.2 stands for
// a second host), a listener that never answers, an agent that never speaks,
// a host whose connect is never answered, the wait until the server has taken
// a burst of connections, and a message of the agent text protocol read off
// one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace hdtest {

// A connection from `from` to 127.0.0.1:port. Without `wait` the connect is
// only begun (the socket does not block). A read on it gives up after
// `receiveLimit`. -1 when it fails.
int ConnectFrom(const char* from, std::uint16_t port, bool wait = true,
                std::chrono::seconds receiveLimit = std::chrono::seconds(20));

// A socket listening on 127.0.0.1:port with room for `backlog` connections,
// which nothing accepts until the test does: a peer that takes connections
// and never answers, or one that holds a port. -1 when it cannot listen.
int ListenOn(std::uint16_t port, int backlog);

// An agent that takes every connection and never says a word: the greeting
// its client waits for never comes, as with an agent that hangs. It counts
// the connections it took and those that its peer has closed since.
class SilentAgent {
public:
    // Listens on address:port (port 0: any free one); Port() is 0 when it cannot.
    explicit SilentAgent(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    ~SilentAgent();
    SilentAgent(const SilentAgent&) = delete;
    SilentAgent& operator=(const SilentAgent&) = delete;

    std::uint16_t Port() const { return m_port; }
    int Accepted() const { return m_accepted; }
    int ClosedByPeer() const { return m_closed; }

private:
    void Run();

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_open; // the reader thread's own
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_closed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A host whose connect is never answered: a listener on 127.0.0.1 that never
// accepts, the one place of its queue taken.
class UnansweredHost {
public:
    UnansweredHost();
    ~UnansweredHost();
    UnansweredHost(const UnansweredHost&) = delete;
    UnansweredHost& operator=(const UnansweredHost&) = delete;

    std::uint16_t Port() const { return m_port; }
    // Whether a connect to it indeed finds no answer: a probe waits a while
    // (a second is many answers on loopback, and less than the first resend
    // of its SYN).
    bool Unanswered() const;
    // Whether a connect of this machine waits for its answer now (a socket
    // in SYN-SENT towards its port).
    bool Awaited() const;

private:
    int m_listener = -1;
    int m_filler = -1;
    std::uint16_t m_port = 0;
};

// Waits until the server has taken each connection of `fds` (a text server
// greets or closes each one at once), each within a generous limit.
void WaitAnswered(const std::vector<int>& fds);

// One message of the agent text protocol: up to and with its "<EoM>", or what
// came before the peer closed or the read gave up.
std::string ReadTextMessage(int fd);

} // namespace hdtest
