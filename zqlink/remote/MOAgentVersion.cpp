// The agent version query of the agent text protocol on "roruzav2": the
// agent greets, the client says who it is and asks for the version; every
// message ends with "<EoM>".
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/SocketErrors.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kEndMark = "<EoM>";
// The longest answer taken: more without an end mark is not an answer.
constexpr std::size_t kMaxAnswer = 1024;

void SocketFailure(MOStatusHandle& status, int code, const char* extra = nullptr)
{
    status.Set(extra ? new MOSocketStatus(kMOStatusSocket, code, extra) : new MOSocketStatus(kMOStatusSocket, code));
}

class VersionConnection {
public:
    ~VersionConnection()
    {
        if (handle_ != INVALID_SOCKET)
            closesocket(handle_);
    }

    bool Open(const in_addr& address, std::uint16_t port, MOStatusHandle& status)
    {
        handle_ = socket(AF_INET, SOCK_STREAM, 0);
        if (handle_ == INVALID_SOCKET) {
            SocketFailure(status, WSAGetLastError());
            return false;
        }
        int receive = 1024, send = 256;
        if (setsockopt(handle_, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive) != 0 ||
            setsockopt(handle_, SOL_SOCKET, SO_SNDBUF, &send, sizeof send) != 0) {
            SocketFailure(status, WSAGetLastError());
            return false;
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = port;
        peer.sin_addr = address;
        if (connect(handle_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            SocketFailure(status, WSAGetLastError());
            return false;
        }
        return true;
    }

    bool Send(const std::string& text, MOStatusHandle& status)
    {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const int n = send(handle_, text.data() + sent, static_cast<int>(text.size() - sent), 0);
            if (n <= 0) {
                SocketFailure(status, n < 0 ? WSAGetLastError() : WSAECONNRESET);
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One answer: everything up to and with the end mark, however the
    // network cuts it, within the time-out of the process clock. 0 when the
    // peer closed before anything came.
    int ReceiveAnswer(std::string& answer, MOStatusHandle& status)
    {
        answer.clear();
        const std::uint64_t deadline = hd::win32::ClockNow() + CMOSocketAgentProxy::kVersionTimeout;
        char buffer[256];
        while (answer.find(kEndMark) == std::string::npos) {
            if (answer.size() >= kMaxAnswer) {
                status.Set(new MOStatus(kMOStatusProtocol, 0,
                                        "Error on agent version retrieval: protocol error, invalid version string."));
                return -1;
            }
            if (!WaitReadable(deadline)) {
                SocketFailure(status, WSAETIMEDOUT);
                return -1;
            }
            const std::size_t room = std::min(sizeof buffer, kMaxAnswer - answer.size());
            const ssize_t n = recv(handle_, buffer, room, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                SocketFailure(status, WSAGetLastError());
                return -1;
            }
            if (n == 0) {
                if (answer.empty())
                    return 0;
                // The peer went away in the middle of its answer.
                SocketFailure(status, WSAECONNRESET);
                return -1;
            }
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        // What follows the end mark is no part of this answer; the texts are
        // searched up to the first zero byte, as a terminated buffer would be.
        answer.resize(answer.find(kEndMark) + std::strlen(kEndMark));
        answer.resize(std::strlen(answer.c_str()));
        return 1;
    }

private:
    bool WaitReadable(std::uint64_t deadline)
    {
        for (;;) {
            const auto remaining = hd::win32::RealTimeUntil(deadline);
            const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
            pollfd fd{handle_, POLLIN, 0};
            const int ready =
                poll(&fd, 1, remaining.count() <= 0 ? 0 : static_cast<int>(std::clamp<long long>(slice, 1, 200)));
            if (ready > 0 || (ready < 0 && errno != EINTR))
                return true;
            if (remaining.count() <= 0)
                return false;
        }
    }

    SOCKET handle_ = INVALID_SOCKET;
};

} // namespace

std::uint32_t QueryAgentVersion(const FNCString& hostName, MOStatusHandle& status)
{
    if (status.HasError())
        return 0;
    in_addr address{};
    if (hostent* host = gethostbyname(hostName.Data()); host && host->h_addr_list && host->h_addr_list[0]) {
        std::memcpy(&address, host->h_addr_list[0], sizeof address);
    } else {
        const in_addr_t dotted = inet_addr(hostName.Data());
        if (dotted == INADDR_NONE) {
            SocketFailure(status, WSAGetLastError(), "Error on agent version retrieval: failed to resolve system name.");
            return 0;
        }
        address.s_addr = dotted;
    }
    servent* service = getservbyname("roruzav2", nullptr);
    if (!service) {
        SocketFailure(status, WSAGetLastError());
        return 0;
    }
    VersionConnection connection;
    if (!connection.Open(address, static_cast<std::uint16_t>(service->s_port), status))
        return 0;

    std::string answer;
    int n = connection.ReceiveAnswer(answer, status);
    if (n < 0)
        return 0;
    if (n == 0) {
        SocketFailure(status, WSAECONNRESET);
        return 0;
    }
    if (answer.find("GENERAL") == std::string::npos) {
        status.Set(new MOStatus(kMOStatusAuthorization, 0,
                                "Error on agent version retrieval: not authorized to retrieve agent version."));
        return 0;
    }
    if (!connection.Send(std::string("0 341 ") + kEndMark, status))
        return 0;
    // The answer to who we are; a peer that closes here has given no version,
    // which is not version 0: a version-0 proxy would misread our records.
    n = connection.ReceiveAnswer(answer, status);
    if (n <= 0) {
        if (n == 0)
            SocketFailure(status, WSAECONNRESET);
        return 0;
    }
    if (!connection.Send(std::string("100|| ") + kEndMark, status))
        return 0;
    n = connection.ReceiveAnswer(answer, status);
    if (n <= 0) {
        if (n == 0)
            SocketFailure(status, WSAECONNRESET);
        return 0;
    }
    const std::size_t at = answer.find("Version");
    if (at == std::string::npos) {
        status.Set(new MOStatus(kMOStatusProtocol, 0,
                                "Error on agent version retrieval: protocol error, invalid version string."));
        return 0;
    }
    const std::size_t number = at + 11;
    const char* text = number < answer.size() ? answer.c_str() + number : "";
    while (*text == ' ' || *text == '\t')
        ++text;
    char* end = nullptr;
    const long version = std::strtol(text, &end, 10);
    if (end == text || version < 0) {
        status.Set(new MOStatus(kMOStatusProtocol, 0,
                                "Error on agent version retrieval: invalid version string, version number not present."));
        return 0;
    }
    return static_cast<std::uint32_t>(version);
}
