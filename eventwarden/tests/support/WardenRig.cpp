#include "WardenRig.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/pipe/NamedPipe.h"
#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"
#include "qelm/StatusPipe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace wardentest {

void SetServices(const std::map<std::string, std::uint16_t>& entries)
{
    std::ifstream in(hd::ServicesFile());
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        const std::string name = line.substr(0, line.find_first_of(" \t"));
        if (!entries.count(name))
            kept += line + "\n";
    }
    in.close();
    for (const auto& [name, port] : entries)
        if (port != 0)
            kept += name + "\t" + std::to_string(port) + "/tcp\n";
    std::ofstream(hd::ServicesFile(), std::ios::trunc) << kept;
}

std::string ReadText(const std::filesystem::path& path) { return hdtest::ReadFile(path); }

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
        if (!first)
            std::this_thread::sleep_for(pause);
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
        if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            if (GetLastError() == ERROR_OPERATION_ABORTED)
                return;
            continue;
        }
        for (;;) {
            BYTE buffer[qelm::kStatusPipeBuffer];
            DWORD read = 0;
            if (!ReadFile(pipe_, buffer, sizeof buffer, &read, nullptr))
                break;
            std::lock_guard<std::mutex> hold(lock_);
            messages_.emplace_back(buffer, buffer + read);
        }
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
        default: e.type = std::to_string(r.type);
        }
        e.id = r.eventId;
        e.strings = r.strings;
        e.data.assign(r.data.begin(), r.data.end());
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace wardentest
