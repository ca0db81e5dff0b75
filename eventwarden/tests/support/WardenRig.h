#pragma once
// What the event service's tests share: the services file of the test's data
// root, a reader in place of the console on the status pipe, a sender of
// "vodiz" messages, and polling waits.
#include "platform/win32/WinTypes.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wardentest {

// Rewrites the data root's services file with these entries in place of any
// of the same names (a port of 0 removes the name).
using hdtest::SetServices;

// Free loopback ports for everything a service under test listens on or
// talks to: the trap port (given through HELMDECK_SNMP_TRAP_PORT), "vodiz",
// "spagent", "helmagent" and "roruzav2", each written to the services file.
struct ServicePorts {
    std::uint16_t trap = 0;
    std::uint16_t vodiz = 0;
    std::uint16_t spagent = 0;
};
ServicePorts UseFreeServicePorts();

// Takes the data root back to what it held when the test process began, as
// a test run in a process of its own finds it: every file is removed (the
// folders stay, emptied) but the hosts and services files, the registry file
// and the run folder of named objects, pipes and sockets; the registry loses
// the product's keys (the console's and the event service's settings, trap
// profiles) and the service's entry. Each test of the event service that
// starts programs on the data root begins with it, so what a test before it
// in the same process left (a console database, event logs, pages, the
// controller emulator's state, an installed service) is not seen.
void FreshDataRoot();

// Whether any process runs `program`: its path among the process's
// arguments, where a script's interpreter has it. The service returns from a
// program's start only once the program runs, so once the service has ended,
// none of what it started is left when this is false.
bool ProgramRunning(const std::filesystem::path& program);

// The whole content of a file (empty when it cannot be read).
std::string ReadText(const std::filesystem::path& path);

// Polls `done` every 20 ms for at most `limit` (real time).
using hdtest::WaitFor;

// Connects to 127.0.0.1:port, sends the pieces (pausing between them) and
// closes; false when it cannot connect.
bool SendVodiz(std::uint16_t port, const std::vector<std::string>& pieces,
               std::chrono::milliseconds pause = std::chrono::milliseconds(0));
int ConnectLoopback(std::uint16_t port);

// A trap of the built-in array profile whose agent address names `agent`
// (IPv4, the first octet highest), whose part is `name`.
std::vector<std::uint8_t> ArrayTrap(std::uint32_t agent, const std::string& name);

// Sends datagrams to 127.0.0.1:port, from the loopback address `from` (the
// system's choice when null).
class TrapSender {
public:
    explicit TrapSender(std::uint16_t port, const char* from = nullptr);
    ~TrapSender();
    TrapSender(const TrapSender&) = delete;
    TrapSender& operator=(const TrapSender&) = delete;
    void Send(const std::vector<std::uint8_t>& datagram);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The console's end of the status pipe: every message as it was read.
class PipeReader {
public:
    PipeReader();
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    bool Ready() const { return pipe_ != nullptr; }
    std::vector<std::vector<BYTE>> Messages() const;
    bool WaitForMessages(std::size_t n) const;

private:
    void Serve();
    HANDLE pipe_ = nullptr;
    bool stop_ = false;
    mutable std::mutex lock_;
    std::vector<std::vector<BYTE>> messages_;
    std::thread thread_;
};

// The test plays systemd.
class NotifySocket : public hdtest::NotifySocket {
public:
    // Reads the start a service reports: three extensions of the start time,
    // then ready, each within the limit; the failure tells what came instead.
    ::testing::AssertionResult ReadStart(int limitMs = 20000);
};

// The event log records of a source, oldest first.
struct LoggedEvent {
    std::string type;
    DWORD id = 0;
    std::vector<std::string> strings;
    std::string data;
};
std::vector<LoggedEvent> EventsOf(const std::string& source);

// Whether the event service logged an event whose text holds `text`.
bool ServiceLogged(const std::string& text);

} // namespace wardentest
