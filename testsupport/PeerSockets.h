#pragma once
// Raw TCP peers of a server on loopback, for the tests that play several hosts
// at once: a connection from a chosen loopback address (127.0.0.2 stands for
// a second host), a listener that never answers, the wait until the server
// has taken a burst of connections, and a message of the agent text protocol
// read off one.
#include <chrono>
#include <cstdint>
#include <string>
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

// A host that is off, on loopback: a listener on 127.0.0.1 with room for one
// connection in its backlog, which one connection takes and nothing accepts,
// so that the system drops the SYN of every further connect: a connect to it
// waits for an answer that never comes.
class SilentHost {
public:
    SilentHost();
    ~SilentHost();
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;
    // Whether it was made and a connect to it indeed stays unanswered.
    bool Silent() const { return silent_; }
    std::uint16_t Port() const { return port_; }
    // Whether a connect of this machine waits for its answer now (a socket
    // in SYN-SENT towards its port).
    bool Awaited() const;

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
    bool silent_ = false;
};

// Waits until the server has taken each connection of `fds` (a text server
// greets or closes each one at once), each within a generous limit.
void WaitAnswered(const std::vector<int>& fds);

// One message of the agent text protocol: up to and with its "<EoM>", or what
// came before the peer closed or the read gave up.
std::string ReadTextMessage(int fd);

} // namespace hdtest
