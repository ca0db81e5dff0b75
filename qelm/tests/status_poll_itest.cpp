// The console's status poll asks every agent at once: the subsystems of hosts
// that answer (or refuse) get their statuses while a host whose agent never
// answers is still being asked, and closing the console ends that exchange at
// once.
#include "support/AppletTypesFor.h"
#include "support/Console.h"
#include "support/ScriptedAgent.h"
#include "testsupport/PeerSockets.h"

#include "qelm/AppletTypes.h"
#include "qelm/HostSystem.h"

#include "platform/dataroot/DataRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace qelm;
using qelmtest::Console;

namespace {

TEST(ConsoleStatusPoll, AnswersComeWhileASilentHostIsStillAskedAndTheCloseEndsItsExchange)
{
    qelmtest::ScriptedAgent agent; // on 127.0.0.1
    agent.SetReply("103|Good|", "00000000000");
    agent.SetReply("103|Degraded|", "10000001000");
    agent.SetReply("103|Empty|", "");
    // A silent agent on another address, at the same service port; nothing at all on a third.
    hdtest::SilentAgent silent("127.0.0.9", agent.Port());
    ASSERT_EQ(silent.Port(), agent.Port());
    std::ofstream(hd::ServicesFile(), std::ios::trunc) << "spagent\t" << agent.Port() << "/tcp\n";

    Console c;
    c.tree->SetAppletTypes(qelmtest::TypeList(qelmtest::Zq410Type()));
    struct Case {
        const char* host;
        const char* name;
        DWORD status; // once the answers of the hosts that answer are in
    };
    // The silent host first: asked one after another, every other host would wait for it.
    const Case cases[] = {
        {"127.0.0.9", "Silent", kStatusNeverSet},
        {"127.0.0.8", "Nobody", kStatusFailed}, // refused
        {"127.0.0.1", "Good", kStatusGood},
        {"127.0.0.1", "Degraded", kStatusFailed}, // '1' at index 7
        {"127.0.0.1", "Empty", kStatusFailed},
    };
    std::vector<HTREEITEM> items;
    for (const Case& k : cases) {
        items.push_back(c.AddSubsystem(k.host, k.host, k.name));
        ASSERT_NE(items.back(), nullptr) << k.name;
    }
    auto answered = [&] {
        for (std::size_t i = 1; i < items.size(); ++i)
            if (c.tree->Record(items[i])->status != cases[i].status)
                return false;
        return true;
    };
    EXPECT_TRUE(hd::ui::WaitFor(answered, 60000));
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(c.tree->Record(items[i])->status, cases[i].status) << cases[i].name;
    EXPECT_EQ(silent.Accepted(), 1);
    EXPECT_EQ(silent.ClosedByPeer(), 0) << "the other hosts waited for the silent one";

    const HWND frame = c.frame->m_hWnd;
    EXPECT_TRUE(Console::ClosesWithoutTheClock([&] { c.frame->SendMessage(WM_CLOSE); }))
        << "the close waited for the silent host";
    EXPECT_FALSE(IsWindow(frame));
    c.frame = nullptr;
    EXPECT_TRUE(hd::ui::WaitFor([&] { return silent.ClosedByPeer() == 1; }, 60000));
}

} // namespace
