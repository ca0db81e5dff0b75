// A connect to a host that is off (its SYN never answered) or whose name the
// name service never answers waits, and is ended at once by whoever may end
// it: the close of the window whose thread waits (its blocking hook's
// cancel) or the owner of the connecting thread (its cancel scope).
#include "platform/net/Resolver.h"
#include "platform/win32/Blocking.h"
#include "testsupport/MuteNameService.h"
#include "testsupport/PeerSockets.h"
#include "zqlink/remote/MOSocket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Whether the socket's connect has sent its SYN and waits for the answer.
bool AwaitsAnswer(SOCKET handle)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(handle, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_SYN_SENT;
}

bool Eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

enum class Ender { WindowClose, ScopeOwner };
enum class Silence { Host, NameService };

struct Case {
    const char* what;
    Ender ender;
    Silence silence;
};

class ConnectWait : public ::testing::TestWithParam<Case> {};

TEST_P(ConnectWait, EndsAtOnceWhenItsWaitIsEnded)
{
    const Case c = GetParam();
    hdtest::UnansweredHost host;
    ASSERT_TRUE(host.Unanswered()) << "no host that leaves a connect unanswered could be made on loopback";
    auto names = std::make_shared<hdtest::MuteNameService>();
    if (c.silence == Silence::NameService)
        hd::net::SetResolver(names);
    const char* name = c.silence == Silence::NameService ? "unanswered.example" : "127.0.0.1";

    MOStatusHandle status;
    MOClientSocket socket(name, host.Port(), status);
    ASSERT_FALSE(status.HasError());
    // The wait has begun: the SYN is out, or the name service was asked.
    const auto waiting = [&] {
        return c.silence == Silence::NameService ? names->Asked() : Eventually([&] { return AwaitsAnswer(socket.GetHandle()); });
    };

    int result = -1;
    bool waited = false;
    if (c.ender == Ender::WindowClose) {
        // The window's thread: the connect waits elsewhere, and the window's
        // close calls the cancel.
        hd::win32::SetBlockingHook([&](const std::function<void()>& work, const std::function<void()>& cancel) {
            std::thread worker(work);
            waited = waiting();
            cancel();
            worker.join();
            return false;
        });
        result = socket.Connect(status);
        hd::win32::SetBlockingHook({});
    } else {
        auto owner = std::make_shared<MOConnectCancel>();
        std::thread connecting([&] {
            MOConnectCancelScope scope(owner);
            result = socket.Connect(status);
        });
        waited = waiting();
        owner->Cancel();
        connecting.join();
    }
    names->Release();
    hd::net::SetResolver(nullptr);
    EXPECT_TRUE(waited) << c.what << ": the connect never began to wait";
    EXPECT_EQ(result, 0) << c.what;
    ASSERT_TRUE(status.HasError()) << c.what;
    EXPECT_EQ(status.Get()->GetCode(), WSAEINTR) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    HostOffOrNameUnanswered, ConnectWait,
    ::testing::Values(Case{"a host that is off, the window closed", Ender::WindowClose, Silence::Host},
                      Case{"a host that is off, the owner's end", Ender::ScopeOwner, Silence::Host},
                      Case{"a mute name service, the window closed", Ender::WindowClose, Silence::NameService},
                      Case{"a mute name service, the owner's end", Ender::ScopeOwner, Silence::NameService}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(info.param.ender == Ender::WindowClose ? "WindowClose" : "OwnersEnd") +
               (info.param.silence == Silence::Host ? "HostOff" : "NameUnanswered");
    });

// A cancel made before the connect began is kept: the connect ends at once.
TEST(ConnectWait, AnOwnersEarlierEndEndsALaterConnect)
{
    hdtest::UnansweredHost host;
    ASSERT_TRUE(host.Unanswered());
    auto owner = std::make_shared<MOConnectCancel>();
    owner->Cancel();
    MOConnectCancelScope scope(owner);
    MOStatusHandle status;
    MOClientSocket socket("127.0.0.1", host.Port(), status);
    EXPECT_EQ(socket.Connect(status), 0);
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.Get()->GetCode(), WSAEINTR);
}

} // namespace
