#include "WardenRig.h"

#include "eventwarden/EventWarden.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/pipe/NamedPipe.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"
#include "platform/snmp/Snmp.h"
#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"
#include "qelm/StatusPipe.h"
#include "qelm/ToolsMenu.h"
#include "testsupport/EventPeers.h"
#include "testsupport/TestHome.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wardentest {

void FreshDataRoot()
{
    namespace fs = std::filesystem;
    // Errors are collected here and not thrown: a root that cannot be read gives an empty loop,
    // and an entry that has already gone is passed over.
    std::error_code ec;
    const fs::path root = hd::HelmdeckHome();
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        // The prefix test also keeps files whose names go on after "registry.db". The registry is
        // emptied through its own calls below instead.
        if (name == "etc" || name == "run" || name.rfind("registry.db", 0) == 0)
            continue;
        // A link to a folder counts as a file: the link itself is removed and what it points to is
        // left alone.
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            // The folders stay: this process made them once and counts on them.
            for (const auto& inner : fs::directory_iterator(entry.path(), ec))
                fs::remove_all(inner.path(), ec);
        } else {
            fs::remove(entry.path(), ec);
        }
    }
    hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, qelm::ProductKey());
    hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, std::string("SYSTEM\\CurrentControlSet\\Services\\") + warden::kServiceName);
}

bool ProgramRunning(const std::filesystem::path& program)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        // Only the all-digit names under /proc are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // NUL-separated arguments; empty for a process that has ended.
        std::istringstream arguments(hdtest::ReadFile(entry.path() / "cmdline"));
        for (std::string word; std::getline(arguments, word, '\0');)
            if (word == program.string())
                return true;
    }
    return false;
}

std::string ReadText(const std::filesystem::path& path) { return hdtest::ReadFile(path); }

// Returns a connected socket that the caller must close, or -1. SOCK_CLOEXEC keeps it out of
// programs the test process starts meanwhile.
int ConnectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool SendVodiz(std::uint16_t port, const std::vector<std::string>& pieces, std::chrono::milliseconds pause)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return false;
    bool first = true;
    for (const std::string& piece : pieces) {
        // The pause falls between pieces and not before the first, so the receiver can meet a
        // message that arrives in parts.
        if (!first)
            std::this_thread::sleep_for(pause);
        // MSG_NOSIGNAL below turns a write to a closed peer into an error return; a SIGPIPE would
        // end the whole test process.
        first = false;
        ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
    return true;
}

PipeReader::PipeReader()
{
    pipe_ = CreateNamedPipeA(qelm::kStatusPipeName, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                             1, 1024, 1024, 0, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) {
        // Win32 reports failure as INVALID_HANDLE_VALUE; it is kept as null, which Ready() and the
        // destructor test for. No thread is started then.
        pipe_ = nullptr;
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

PipeReader::~PipeReader()
{
    if (!pipe_)
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    CancelIoEx(pipe_, nullptr);
    thread_.join();
    // The handle is closed only after the join, because Serve uses it until it returns.
    CloseHandle(pipe_);
}

void PipeReader::Serve()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stop_)
                return;
        }
        // ERROR_PIPE_CONNECTED means that a client came between the pipe's creation and this call,
        // which is as good as a connection. ERROR_OPERATION_ABORTED is what the destructor's
        // CancelIoEx leaves behind.
        if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            if (GetLastError() == ERROR_OPERATION_ABORTED)
                return;
            continue;
        }
        for (;;) {
            BYTE buffer[qelm::kStatusPipeBuffer];
            DWORD read = 0;
            // In message mode a successful read returns one whole message, so the boundaries
            // survive into messages_. A failing read, as when the client closes, ends this
            // client's turn.
            if (!ReadFile(pipe_, buffer, sizeof buffer, &read, nullptr))
                break;
            // The lock is taken after the blocking read, so Messages() never waits for a client to
            // write.
            std::lock_guard<std::mutex> hold(lock_);
            messages_.emplace_back(buffer, buffer + read);
        }
        // The pipe has a single instance; disconnecting frees it for the next client.
        DisconnectNamedPipe(pipe_);
    }
}

std::vector<std::vector<BYTE>> PipeReader::Messages() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
}

bool PipeReader::WaitForMessages(std::size_t n) const
{
    return WaitFor([&] { return Messages().size() >= n; });
}

std::vector<LoggedEvent> EventsOf(const std::string& source)
{
    std::vector<LoggedEvent> out;
    for (const auto& r : hd::eventlog::ReadEventLog()) {
        if (r.source != source)
            continue;
        LoggedEvent e;
        switch (r.type) {
        case EVENTLOG_ERROR_TYPE: e.type = "Error"; break;
        case EVENTLOG_WARNING_TYPE: e.type = "Warning"; break;
        case EVENTLOG_INFORMATION_TYPE: e.type = "Information"; break;
        // A type outside the three named ones is kept as its number in text, so a failing
        // comparison shows it.
        default: e.type = std::to_string(r.type);
        }
        e.id = r.eventId;
        e.strings = r.strings;
        e.data.assign(r.data.begin(), r.data.end());
        out.push_back(std::move(e));
    }
    return out;
}

::testing::AssertionResult NotifySocket::ReadStart(int limitMs)
{
    // Each extension is 3,000,000 microseconds, or 3 seconds. The order is strict, and the limit
    // holds for each datagram: at 20000 ms the four may take up to 80 seconds together.
    for (const char* expected : {"EXTEND_TIMEOUT_USEC=3000000", "EXTEND_TIMEOUT_USEC=3000000",
                                 "EXTEND_TIMEOUT_USEC=3000000", "READY=1"}) {
        const std::string datagram = Next(limitMs);
        if (datagram != expected)
            return ::testing::AssertionFailure() << "\"" << datagram << "\" in place of \"" << expected << "\"";
    }
    return ::testing::AssertionSuccess();
}

ServicePorts UseFreeServicePorts()
{
    ServicePorts ports;
    ports.trap = hdtest::FreeLoopbackPort(SOCK_DGRAM);
    // The variable reaches a service through the environment it inherits, so this has to run
    // before the service is started.
    setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(ports.trap).c_str(), 1);
    ports.vodiz = hdtest::FreeLoopbackPort(SOCK_STREAM);
    ports.spagent = hdtest::FreeLoopbackPort(SOCK_STREAM);
    SetServices({{"vodiz", ports.vodiz},
                 {"spagent", ports.spagent},
                 {"helmagent", hdtest::FreeLoopbackPort(SOCK_STREAM)},
                 {"roruzav2", hdtest::FreeLoopbackPort(SOCK_STREAM)}});
    return ports;
}

std::vector<std::uint8_t> ArrayTrap(std::uint32_t agent, const std::string& name)
{
    hd::snmp::Trap trap;
    trap.enterprise = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1};
    // Network order puts the first octet first in memory: 0x7F000001 becomes the bytes 7F 00 00
    // 01.
    const std::uint32_t net = htonl(agent);
    trap.agentAddress = std::string(reinterpret_cast<const char*>(&net), 4);
    trap.specificTrap = 3;
    hd::snmp::Binding binding;
    binding.name = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1, 1, 1, 1, 9};
    binding.value.type = ASN_OCTETSTRING;
    // The text is three words: the part's name, its type and a detail. With a last arc of 9 and
    // specific number 3 this is the trap that the array profile's tests expect to give status
    // "20000002000".
    binding.value.bytes = name + " Orlan22 link";
    trap.bindings.push_back(binding);
    return hd::snmp::EncodeTrap(trap);
}

TrapSender::TrapSender(std::uint16_t port, const char* from)
    : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), port_(port)
{
    if (from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        // The source port stays 0, so the system picks one; only the address is fixed, which lets
        // a test send as another loopback host.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << from;
    }
}

TrapSender::~TrapSender()
{
    ::close(fd_);
}

void TrapSender::Send(const std::vector<std::uint8_t>& datagram)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool ServiceLogged(const std::string& text)
{
    for (const auto& e : EventsOf("EventWardenSvc"))
        if (!e.strings.empty() && e.strings[0].find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace wardentest
