#pragma once
// The peers of the agent's outputs as tests run them: net-snmp's snmptrapd,
// unprivileged on a loopback port, logging every v1 trap of community
// "public"; and a small TCP listener in place of the event service, which
// records what each connection sent.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Programs.h"

namespace hdtest {

// A port of the given kind (SOCK_STREAM or SOCK_DGRAM) that is free on every
// address, taken below the kernel's range of ports for outgoing connections so
// no other socket is given it before the test's program binds it.
std::uint16_t FreeLoopbackPort(int type);

// Whether a socket of the given kind (SOCK_STREAM or SOCK_DGRAM) listens on
// the local port, as `ss` sees it: the sign that another program is ready.
bool PortListening(std::uint16_t port, int type);

// One v1 trap as snmptrapd logged it.
struct LoggedTrap {
    std::string community;
    std::string agentAddress;         // the trap's agent-addr, dotted
    std::string enterprise;           // ".1.3.6..."
    int specific = -1;                // the specific trap number
    std::map<std::string, std::string> bindings; // OID -> the STRING value, unescaped
    std::vector<std::string> order;   // the bindings' OIDs in trap order
};

class SnmpTrapd {
public:
    SnmpTrapd() = default;
    ~SnmpTrapd();
    SnmpTrapd(const SnmpTrapd&) = delete;
    SnmpTrapd& operator=(const SnmpTrapd&) = delete;

    // The snmptrapd program, or empty when it is not installed.
    static std::string Program();
    // Starts it on 127.0.0.1:port with its files under `folder` and waits
    // until it is ready. False when it cannot be started. It logs numeric
    // OIDs, unless given a MIB module and the folder holding it: then it
    // logs names as that MIB gives them.
    bool Start(std::uint16_t port, const std::filesystem::path& folder, const std::string& mibModule = {},
               const std::filesystem::path& mibFolder = {});
    // SIGTERM and the end.
    void Stop();

    std::string Log() const;
    std::vector<LoggedTrap> Traps() const;
    // Waits (real time) until at least n traps are logged.
    bool WaitForTraps(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    Daemon daemon_;
    std::filesystem::path log_;
};

// Reads snmptrapd's log text into its traps.
std::vector<LoggedTrap> ParseTrapLog(const std::string& log);

// The event service's listener as a test stands it up: every connection is
// read to its end and kept, in the order the connections were accepted.
class ConnectionRecorder {
public:
    ConnectionRecorder() = default;
    ~ConnectionRecorder();
    ConnectionRecorder(const ConnectionRecorder&) = delete;
    ConnectionRecorder& operator=(const ConnectionRecorder&) = delete;

    // Listens on address:port (port 0: any); false when it cannot. A
    // recorder that was stopped may start again (its messages stay).
    bool Start(const std::string& address, std::uint16_t port);
    // Stops listening (connections are then refused) and joins.
    void Stop();
    std::uint16_t Port() const { return port_; }
    bool Listening() const;

    // What the connections sent, in accept order, and the local address each
    // came to (dotted).
    std::vector<std::string> Messages() const;
    std::vector<std::string> Destinations() const;
    bool WaitForMessages(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    void Serve(int listener);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> messages_;
    std::vector<std::string> destinations_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    bool listening_ = false;
};

// The test plays systemd: the datagrams a program sends on NOTIFY_SOCKET,
// which names this socket while it lives.
class NotifySocket {
public:
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    bool ok() const { return ok_; }
    // The next datagram within the limit, or "".
    std::string Next(int limitMs = 20000);
    // The datagrams sent and not read yet, without waiting.
    std::vector<std::string> Pending();
    // Reads datagrams until one equals `text`; false when none did within
    // the limit. `seen` gets every datagram read.
    bool WaitFor(const std::string& text, std::vector<std::string>* seen = nullptr, int limitMs = 20000);

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

} // namespace hdtest
