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

// Waits until the server has taken each connection of `fds` (a text server
// greets or closes each one at once), each within a generous limit.
void WaitAnswered(const std::vector<int>& fds);

// One message of the agent text protocol: up to and with its "<EoM>", or what
// came before the peer closed or the read gave up.
std::string ReadTextMessage(int fd);

} // namespace hdtest
