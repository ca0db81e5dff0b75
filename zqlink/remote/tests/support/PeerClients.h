#pragma once
// Clients of an object server that play several hosts on loopback: a client
// socket from a chosen loopback address (127.0.0.2 stands for a second host)
// and one login attempt on it. Header only, so that the tests of the programs
// that serve objects use it too.
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/SocketErrors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

namespace remotetest {

// The code of a status; 0 for an empty one.
inline int CodeOf(const MOStatusHandle& status) { return status.Get() ? status.Get()->GetCode() : 0; }

// A client connected from `from` to the server on 127.0.0.1:port.
inline std::unique_ptr<MOClientSocket> ClientFrom(const char* from, std::uint32_t port)
{
    MOStatusHandle status;
    auto socket = std::make_unique<MOClientSocket>("127.0.0.1", port, status);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr(from);
    EXPECT_EQ(::bind(socket->GetHandle(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socket->Connect(status);
    EXPECT_TRUE(status.IsEmpty());
    return socket;
}

// One login attempt with `password` over the challenge the socket holds, on
// `request` (a login request): the reply's status, or the exchange's when
// there was no reply.
inline MOStatusHandle LoginAttempt(MOClientSocket& socket, MORequestMessage& request, const char* password)
{
    const std::size_t answerAt = request.GetLength();
    std::vector<char> body;
    MOChallenge used = 0;
    MOStatusHandle status;
    if (ExchangeLoginAttempt(socket, request, answerAt, FNCString(password), used, body, status) > 0) {
        std::unique_ptr<MORequestMessage> reply(ParseReplyBody(body));
        MOStatusHandle replyStatus;
        if (reply)
            ReadReplyError(reply->GetInStream(), replyStatus);
        status = std::move(replyStatus);
    }
    return status;
}

} // namespace remotetest
