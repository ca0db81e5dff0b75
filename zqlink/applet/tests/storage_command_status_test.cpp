/*
 * Checks, from tables of cases, which storage commands a popup menu and the host's menu offer for
 * a given selection. Each row pairs a command with plain facts about the selected device or
 * virtual disk and with the window's condition, and the functions under test turn these into a
 * status, for the host also a replacement command and its text. No agent or window takes part, so
 * a row depends on nothing but its own values. The last test covers copying a command text into a
 * buffer of limited size.
 */
#include "zqlink/applet/StorageCommandStatus.h"

#include <gtest/gtest.h>

#include <string>

using namespace storageview;

namespace {

// The leading true marks the facts as present. A row that writes {} instead gets default facts,
// which stand for no device at all.
DeviceFacts Device(std::int32_t state, std::vector<std::int32_t> allowed)
{
    return {true, state, std::move(allowed)};
}

// Presence flag as for Device. In the rows below a parity value of 0 means no check is running,
// and 2 a check with repair.
VirtualDiskFacts Disk(std::int32_t state, std::int32_t parity, std::vector<std::int32_t> allowed)
{
    return {true, state, parity, std::move(allowed)};
}

} // namespace

TEST(StorageCommandStatus, PopupFlags)
{
    const DeviceFacts good = Device(4, {1, 3, 6, 7});
    const DeviceFacts rebuilding = Device(7, {1});
    const VirtualDiskFacts initializing = Disk(5, 0, {4});
    const VirtualDiskFacts checking = Disk(2, 2, {5});
    struct Case {
        const char* what;
        int context;
        DWORD command;
        DeviceFacts device;
        VirtualDiskFacts disk;
        std::uint32_t access;
        // As the rows show, 0 leaves the item alone, 1 greys it and 2 takes it out of the menu. 3
        // answers a command that is not allowed or has no object to act on.
        int expected;
    };
    // Context 0 is a device, 1 a virtual disk, 3 the controller and 4 no selection. Access value 1
    // turns the 0 of 9301 on a good device into 1, but 9311 on that device stays at 2: removal
    // wins over greying.
    const Case cases[] = {
        {"available allowed", 0, 9301, good, {}, 0, 0},
        {"good not allowed", 0, 9302, good, {}, 0, 3},
        {"start on a rebuilding device goes", 0, 9304, rebuilding, {}, 0, 2},
        {"stop on a rebuilding device", 0, 9311, rebuilding, {}, 0, 0},
        {"stop on a good device goes", 0, 9311, good, {}, 0, 2},
        {"no device", 0, 9301, {}, {}, 0, 3},
        {"properties without a device", 0, 9307, {}, {}, 0, 0},
        {"greyed under access value 1", 0, 9301, good, {}, 1, 1},
        {"a removed item stays removed", 0, 9311, good, {}, 1, 2},
        {"what's this is no change", 0, 9029, good, {}, 1, 0},
        {"initialize while initializing goes", 1, 9132, {}, initializing, 0, 2},
        {"stop initialization", 1, 9141, {}, initializing, 0, 0},
        {"parity with repair allowed", 1, 9133, {}, initializing, 0, 0},
        {"stop parity with repair", 1, 9142, {}, checking, 0, 0},
        {"stop parity without repair goes", 1, 9143, {}, checking, 0, 2},
        {"parity with repair running goes", 1, 9133, {}, checking, 0, 2},
        {"controller add", 3, 9201, {}, {}, 0, 0},
        {"controller add under access value 1", 3, 9201, {}, {}, 1, 3},
        {"controller properties", 3, 9202, {}, {}, 1, 0},
        {"nothing selected", 4, 9301, good, {}, 0, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PopupCommandStatus(c.context, c.command, c.device, c.disk, c.access), c.expected) << c.what;
}

TEST(StorageCommandStatus, HostStatusAndTheStartStopSwaps)
{
    const DeviceFacts rebuilding = Device(7, {1});
    const DeviceFacts ready = Device(3, {4, 6, 7});
    const VirtualDiskFacts initializing = Disk(5, 0, {});
    const VirtualDiskFacts good = Disk(2, 0, {4, 5});
    // In order: a form exists, the selection context, the legend is shown, changes are on, the
    // access value. The two contexts differ only in the selection, device or virtual disk.
    HostCommandContext device{true, 0, false, true, 0};
    HostCommandContext disk{true, 1, false, true, 0};
    struct Case {
        const char* what;
        DWORD command;
        HostCommandContext where;
        DeviceFacts device;
        VirtualDiskFacts disk;
        int status;
        // -1 means the command stays as it is, and the text is then empty. Otherwise the host is
        // to show this command in its place: 9304 on a device in state 7 gives 9311 with the stop
        // text, and 9311 on a ready device gives 9304 back.
        LONG newCommand;
        const char* text;
    };
    const Case cases[] = {
        {"start on a rebuilding device swaps to stop", 9304, device, rebuilding, {}, 1, 9311, "Stop Re&constructing"},
        {"stop on a ready device swaps to start", 9311, device, ready, {}, 1, 9304, "Start Re&constructing"},
        {"start on a ready device", 9304, device, ready, {}, 1, -1, ""},
        {"available not allowed", 9301, device, ready, {}, 2, -1, ""},
        {"device command with a disk selected", 9302, disk, ready, {}, 2, -1, ""},
        {"initialize while initializing swaps", 9132, disk, {}, initializing, 1, 9141, "Stop &Initialization"},
        {"stop initialization when idle swaps", 9141, disk, {}, good, 1, 9132, "&Initialize"},
        {"stop parity without repair when idle", 9143, disk, {}, good, 1, 9134, "Check Parity Withou&t Repair"},
        {"disk command with a device selected", 9132, device, {}, good, 2, -1, ""},
        {"no form", 9028, {false, 0, false, true, 0}, {}, {}, 2, -1, ""},
        {"legend shown", 9028, {true, 0, true, true, 0}, {}, {}, 3, -1, ""},
        {"view only while changes are on", 9030, device, {}, {}, 1, -1, ""},
        {"make changes while on", 9031, device, {}, {}, 3, -1, ""},
        {"make changes under access value 1", 9031, {true, 0, false, false, 1}, {}, {}, 2, -1, ""},
        {"changes greyed under access value 1", 9118, {true, 3, false, true, 1}, {}, {}, 2, -1, ""},
        {"properties with nothing selected", 9037, {true, 4, false, true, 0}, {}, {}, 2, -1, ""},
        {"properties", 4052, device, {}, {}, 1, -1, ""},
        {"print", 9310, device, {}, {}, 1, -1, ""},
        {"unknown", 9999, device, {}, {}, 2, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HostCommandAnswer a = HostCommandStatus(c.command, c.where, c.device, c.disk);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.newCommand, c.newCommand);
        // Compared as std::string, so the characters count and not the two pointers.
        EXPECT_EQ(std::string(a.text.Data()), c.text);
    }
}

// While the agent's connection has gone, the window offers nothing that needs
// the agent; what it shows (properties, legend, print) and Make Changes,
// which reaches the agent again, stay.
TEST(StorageCommandStatus, WhatNeedsTheAgentIsNotOfferedWhileItIsGone)
{
    // The same facts that give 0 for 9301 in PopupFlags, so the 1 expected here can come only from
    // the agent being gone.
    const DeviceFacts good = Device(4, {1, 3, 6, 7});
    struct PopupCase {
        const char* what;
        int context;
        DWORD command;
        int expected;
    };
    const PopupCase popups[] = {
        {"make available greyed", 0, 9301, 1},
        {"controller's add virtual disk greyed", 3, 9201, 1},
        {"device properties", 0, 9307, 0},
        {"controller properties", 3, 9202, 0},
    };
    for (const PopupCase& c : popups)
        EXPECT_EQ(PopupCommandStatus(c.context, c.command, good, {}, 0, true), c.expected) << c.what;

    // Changes are on and the access value is 0, so nothing but agentGone can hold a command back.
    HostCommandContext gone{true, 3, false, true, 0};
    gone.agentGone = true;
    struct HostCase {
        const char* what;
        DWORD command;
        int status;
    };
    // 9031 gives 1 here although changes are on; with the agent present the same condition gives
    // 3. It has to stay selectable because it is the way back to the agent.
    const HostCase hosts[] = {
        {"add virtual disk", 9118, 2}, {"clear", 9312, 2},         {"save", 9313, 2},
        {"reconstruction table", 9033, 2}, {"write back table", 9034, 2}, {"make changes", 9031, 1},
        {"view only", 9030, 1},        {"print", 9310, 1},         {"legend", 9028, 1},
        {"properties", 9037, 1},
    };
    for (const HostCase& c : hosts)
        EXPECT_EQ(HostCommandStatus(c.command, gone, {}, {}).status, c.status) << c.what;
}

TEST(StorageCommandStatus, TextsAreCutToTheCallersRoom)
{
    // Room for seven characters and the terminator: "Stop Re" fits exactly and the cut falls just
    // before the ampersand.
    char buffer[8];
    CopyCommandText("Stop Re&constructing", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Stop Re");
    // Room for the terminator only. The 'x' put in beforehand shows that it really is written.
    char one[1] = {'x'};
    CopyCommandText("abc", one, 1);
    EXPECT_EQ(one[0], '\0');
    CopyCommandText("abc", nullptr, 5); // no buffer: nothing
}
