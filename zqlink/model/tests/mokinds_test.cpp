/*
 * Checks the managed objects of a small controller tree: which interface ids they answer to, what
 * their accessors return with and without an error, when a read waits for the controller's lock,
 * which commands they offer, and the exact text they dump and serialise. Tests that need related
 * objects build their own Tree, often give it values through Fill, and set further fields
 * directly. Serialised records are compared line by line with expected lines that S, A and L
 * produce and operator+ joins. The full serialisation switch outlives a single call, so the tests
 * hold it in scope objects that put it back.
 */
#include "zqlink/model/tests/support/ModelFixtures.h"

#include "foundation/PortableStream.h"
#include "zqlink/model/MOConfigImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace motest;
using Lines_t = std::vector<std::string>;

namespace {

// The two lines of a string on the portable streams (printable texts only:
// blanks and backslashes are the escapes these tests meet).
Lines_t S(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == ' ')
            quoted += "\\x20";
        else if (c == '\\')
            quoted += "\\\\";
        else
            quoted += c;
    }
    // The length line counts the raw text, not the escaped form. The five characters K, backslash,
    // 0, blank and x give "5", although the quoted line is 11 characters long with its quotes and
    // escapes.
    return {std::to_string(text.size()), quoted + "\""};
}

// Taking the left side by value lets a long chain of + hand one vector along instead of copying
// the growing record at each step.
Lines_t operator+(Lines_t a, const Lines_t& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Lines_t L(std::initializer_list<std::string> lines) { return Lines_t(lines); }

// The address of an object as it stands in a record: type, host with port, and object name,
// separated by single backslashes. It takes two lines like any string; for the controller type
// with object "K" the length line is 25 + 12 + 1 = 38.
Lines_t A(const char* type, const char* object)
{
    return S(std::string(type) + "\\alpha:4997\\" + object);
}

// What a record holds in place of the address of a null reference. The part between the two names
// is empty, hence two backslashes in a row and a length of 8 + 2 + 8 = 18. It fills two lines like
// a real address, so the lines after it keep their positions.
const Lines_t kDummy = S("CMODummy\\\\CMODummy");

// Records carry dates as Julian day numbers and times as seconds, so the expected lines need these
// plain numbers and not a formatted date.
std::string Day(const CalendarDate& d) { return std::to_string(d.Julian()); }
std::string Sec(const ClockTime& t) { return std::to_string(t.Seconds()); }

// Turns full serialisation on for a scope, so that a failed assertion that leaves the test early
// still turns it off. The destructor sets false and does not restore an earlier value, so these
// scopes must not be nested.
struct FullSerialisation {
    FullSerialisation() { MOSetFullSerialisation(true); }
    ~FullSerialisation() { MOSetFullSerialisation(false); }
};

} // namespace

TEST(MOKinds, StringLinesAreThePortableForm)
{
    // The helper above against the form written out by hand.
    EXPECT_EQ(S("K\\0 x"), L({"5", "\"K\\\\0\\x20x\""}));
    Tree t;
    // Index 0 is the length line, so the quoted address is at index 1.
    EXPECT_EQ(Lines(t.part)[1], "\"CMOSocketPartitionServer\\\\alpha:4997\\\\K\\\\0\"");
}

// Each kind owns a block of four consecutive ids: its interface id and the three after it, such as
// 5 to 8 for the board. The role an object plays is one id of its block. CastTo must answer to 0,
// to the interface id and to the current role, and to no other id.
TEST(MOKinds, CastToOverKindsAndRoles)
{
    Tree t;
    struct Case {
        const char* name;
        CMOObject* object;
        int interfaceId;
    };
    const Case kinds[] = {
        {"controller", &t.controller, 1}, {"board", &t.board, 5},     {"logical drive", &t.drive, 9},
        {"device", &t.dev1, 13},          {"drive group", &t.group, 17}, {"partition", &t.part, 21},
    };
    // The table holds base pointers, so the matching tree member is found by comparing addresses.
    // A kind added to the table needs a line here too, or its role would stay unchanged and the
    // GetTypeId check would fail.
    auto setRole = [&](CMOObject* o, int role) {
        if (o == &t.controller) t.controller.role = role;
        if (o == &t.board) t.board.role = role;
        if (o == &t.drive) t.drive.role = role;
        if (o == &t.dev1) t.dev1.role = role;
        if (o == &t.group) t.group.role = role;
        if (o == &t.part) t.part.role = role;
    };
    for (const Case& k : kinds) {
        for (int role = k.interfaceId; role < k.interfaceId + 4; ++role) {
            SCOPED_TRACE(std::string(k.name) + " as " + std::to_string(role));
            setRole(k.object, role);
            EXPECT_EQ(k.object->GetTypeId(), role);
            // The range runs from 0 to 25, one past the last block, so neighbouring blocks are
            // probed as well. The board in role 7 answers to 0, 5 and 7, but not to 6 or 8.
            for (int id = 0; id <= 25; ++id) {
                const bool answers = id == 0 || id == k.interfaceId || id == role;
                EXPECT_EQ(k.object->CastTo(id), answers ? k.object : nullptr) << id;
            }
        }
        setRole(k.object, k.interfaceId);
    }
    EXPECT_EQ(MOCast<CMOPhyDevice>(&t.dev1), &t.dev1);
    // A cast to another kind gives null, and so does a cast of a null pointer, so callers can test
    // the result alone.
    EXPECT_EQ(MOCast<CMOPhyDevice>(&t.drive), nullptr);
    EXPECT_EQ(MOCast<CMOLogDrive>(nullptr), nullptr);
    EXPECT_EQ(MOCast<CMOAgent>(&t.agent), &t.agent);
    EXPECT_EQ(t.controller.GetOwnerObject(), &t.agent);
    // A board is not accepted as the owner of a controller: GetOwnerObject then answers null and
    // does not hand out an object of the wrong kind.
    t.controller.SetOwner(&t.board);
    EXPECT_EQ(t.controller.GetOwnerObject(), nullptr);
    // The plain base object has type 0 and answers to that id only.
    CMOObject base;
    EXPECT_EQ(base.GetTypeId(), 0);
    EXPECT_EQ(base.CastTo(0), &base);
    EXPECT_EQ(base.CastTo(1), nullptr);
}

namespace {

// One accessor: its call, rendered as text, and the text of its error result.
struct Accessor {
    const char* name;
    // The tree is a parameter and not captured, so the one static table can be run against a new
    // tree for each entry.
    std::function<std::string(Tree&, MOStatusHandle&)> call;
    std::string error;
};

// Turns any accessor result into text, so that results of different types fit one table. The
// overloads below take over where streaming would not do: a uint8_t would print as a character, a
// pointer as an address that changes from run to run, and lists are judged by their length alone.
template <class T>
std::string Text(const T& v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}
std::string Text(std::uint8_t v) { return std::to_string(v); }
std::string Text(const FNCString& v) { return std::string(v.Data(), v.Length()); }
std::string Text(const CalendarDate& v) { return std::to_string(v.Julian()); }
std::string Text(const ClockTime& v) { return std::to_string(v.Seconds()); }
template <class T>
std::string Text(T* p)
{
    return p ? "object" : "null";
}
template <class T>
std::string Text(const FNPtrList<T>& l)
{
    return "list of " + std::to_string(l.Entries());
}
std::string Text(const FNValList<std::int32_t>& l) { return "codes " + std::to_string(l.Entries()); }

// Builds one table entry. The call is used twice, once as text for the failure trace and once as
// code in a lambda, whose parameters must be named t and s because the calls in the table use
// these names.
#define ACC(obj, call, err)                                                                    \
    Accessor                                                                                   \
    {                                                                                          \
        #obj "." #call, [](Tree& t, MOStatusHandle& s) { return Text(t.obj.call); }, err       \
    }

// The error results are not all zero or empty: a drive's state gives 6, a device's state 11, its
// channel and target 255, and its name "Device Unknown". The accessors of a drive group that
// return data even on error are left out here and are checked in DriveGroupListsAndPartitions.
const std::vector<Accessor>& Accessors()
{
    static const std::vector<Accessor> all = {
        ACC(drive, GetName(s), ""),
        ACC(drive, GetSecondText(s), ""),
        ACC(drive, GetRaidLevel(s), "255"),
        ACC(drive, GetState(s), "6"),
        ACC(drive, GetSize(s), "0"),
        ACC(drive, GetPartitions(s), "list of 0"),
        ACC(drive, GetController(s), "null"),
        ACC(drive, GetAccessController(s), "null"),
        ACC(drive, GetWriteMode(s), "1"),
        ACC(drive, GetValueA(s), "0"),
        ACC(drive, GetValueB(s), "0"),
        ACC(drive, GetInitStatus(s), "0"),
        ACC(drive, GetUsedSpaceLevel(s), "0"),
        ACC(drive, GetVirtualDiskCommands(s), "codes 0"),
        ACC(drive, GetEventDate(s), "0"),
        ACC(drive, GetEventTime(s), "0"),
        ACC(dev1, GetChannel(s), "255"),
        ACC(dev1, GetTarget(s), "255"),
        ACC(dev1, GetName(s), "Device Unknown"),
        ACC(dev1, GetState(s), "11"),
        ACC(dev1, GetCapacity(s), "0"),
        ACC(dev1, GetSectorSize(s), "0"),
        ACC(dev1, GetVendorId(s), ""),
        ACC(dev1, GetProductRevision(s), ""),
        ACC(dev1, GetHardErrorCount(s), "0"),
        ACC(dev1, GetMiscErrorCount(s), "0"),
        ACC(dev1, GetController(s), "null"),
        ACC(dev1, GetDriveGroup(s), "null"),
        ACC(dev1, GetDriveGroupMember(s), "0"),
        ACC(dev1, HasWide16Transfer(s), "0"),
        ACC(dev1, IsRemovableMedium(s), "0"),
        ACC(dev1, GetAnsiVersion(s), "0"),
        ACC(dev1, GetLogDrives(s), "list of 0"),
        ACC(dev1, GetDeviceCommands(s), "codes 0"),
        ACC(group, GetName(s), ""),
        ACC(group, GetPhyDeviceCount(s), "0"),
        ACC(group, GetController(s), "null"),
        ACC(group, GetAccessController(s), "null"),
        ACC(group, GetValueB(s), "0"),
        ACC(board, GetBoardIndex(s), "0"),
        ACC(board, GetStartupFlag(s), "0"),
        ACC(board, GetBusType(s), "0"),
        ACC(board, GetModelName(s), ""),
        ACC(board, GetController(s), "null"),
        ACC(part, GetNumber(s), "0"),
        ACC(part, GetSize(s), "0"),
        ACC(part, GetDriveGroup(s), "null"),
        ACC(part, GetLogDrive(s), "null"),
        ACC(part, GetEventDate(s), "0"),
        ACC(controller, GetName(s), ""),
        ACC(controller, GetLogDrives(s), "list of 0"),
        ACC(controller, GetChannelCount(s), "0"),
        ACC(controller, GetStripeSize(s), "0"),
        ACC(controller, GetChannelValueC(1, s), "0"),
        ACC(controller, GetLastCommandStatus(s), "0"),
        ACC(dev1, GetValueA(s), "0"),
        ACC(dev1, GetDeviceType(s), "0"),
        ACC(dev1, GetValueB(s), "0"),
        ACC(dev1, GetProductId(s), ""),
        ACC(dev1, GetInquiryText3(s), ""),
        ACC(dev1, GetHardwareRevision(s), ""),
        ACC(dev1, GetSoftErrorCount(s), "0"),
        ACC(dev1, GetParityErrorCount(s), "0"),
        ACC(dev1, GetSoftErrorLevel(s), "0"),
        ACC(dev1, GetParityErrorLevel(s), "0"),
        ACC(dev1, GetMiscErrorLevel(s), "0"),
        ACC(dev1, GetAccessController(s), "null"),
        ACC(dev1, HasRelativeAddressing(s), "0"),
        ACC(dev1, HasWide32Transfer(s), "0"),
        ACC(dev1, HasSynchronousTransfer(s), "0"),
        ACC(dev1, HasLinkedCommands(s), "0"),
        ACC(dev1, HasTaggedQueuing(s), "0"),
        ACC(dev1, HasSoftReset(s), "0"),
        ACC(dev1, GetEventDate(s), "0"),
        ACC(dev1, GetEventTime(s), "0"),
        ACC(group, GetValueA(s), "0"),
        ACC(group, ContainsSame(&t.dev1, s), "0"),
        ACC(board, GetValue1(s), "0"),
        ACC(board, GetValue2(s), "0"),
        ACC(board, GetValue3(s), "0"),
        ACC(board, GetProductFamily(s), "0"),
        ACC(board, GetBoardTypeCode(s), "0"),
        ACC(board, GetVendorName(s), ""),
        ACC(board, GetFirmwareRevision(s), ""),
        ACC(board, GetBoardRevision2(s), ""),
        ACC(board, GetBoardRevision3(s), ""),
        ACC(board, GetEventDate(s), "0"),
        ACC(board, GetEventTime(s), "0"),
        ACC(part, GetOffset(s), "0"),
        ACC(part, GetController(s), "null"),
        ACC(part, GetEventTime(s), "0"),
        ACC(controller, GetPhyDevices(s), "list of 0"),
        ACC(controller, GetDriveGroups(s), "list of 0"),
        ACC(controller, GetControllerBoards(s), "list of 0"),
        ACC(controller, GetEventDate(s), "0"),
        ACC(controller, GetEventTime(s), "0"),
        ACC(controller, GetMaxLogDrives(s), "0"),
        ACC(controller, GetTargetsPerChannel(s), "0"),
        ACC(controller, GetRedundancy(s), "0"),
        ACC(controller, GetBatteryEnabled(s), "0"),
        ACC(controller, GetRebuildRate(s), "0"),
        ACC(controller, GetSpinInterval(s), "0"),
        ACC(controller, GetLockOwner(s), ""),
        ACC(controller, IsSupported(s), "0"),
        ACC(controller, GetChannelValueA(0, s), "0"),
        ACC(controller, GetChannelValueD(0, s), "0"),
        ACC(controller, GetStateChangeLevel(s), "0"),
        ACC(controller, GetControllerState(s), "0"),
        ACC(controller, GetPackedConfigImageA(s), ""),
        ACC(controller, GetProductId(s), ""),
        ACC(controller, GetFirmwareRevision(s), ""),
        ACC(controller, GetBusType(s), "0"),
        ACC(controller, FindDriveGroup(s), ""),
        ACC(controller, GetAgent(s), "null"),
    };
    return all;
}

#undef ACC

// Gives fields values that differ from the error results, such as a size of 2048 against 0 or a
// lock owner "me" against an empty text. An accessor that ignored the error and read its field
// would then be noticed. When a new accessor joins the table, its field is best filled here too.
void Fill(Tree& t)
{
    t.Populate();
    t.drive.name_ = "VD0";
    t.drive.state_ = DriveOptimal;
    t.drive.size_ = 2048;
    t.dev1.capacity_ = 4096;
    t.dev1.state_ = DeviceOptimal;
    t.dev1.vendorId_ = "ZURID";
    t.group.valueB_ = 8;
    t.board.modelName_ = "Vessik";
    t.board.boardIndex_ = 1;
    t.part.number_ = 3;
    t.part.size_ = 100;
    t.controller.channelCount_ = 2;
    t.controller.stripeSize_ = 64;
    t.controller.channelC_[1] = 3;
    t.controller.lastCommandStatus_ = 243;
    t.controller.redundancy_ = 1;
    t.controller.supported_ = 1;
    t.controller.lockOwner_ = "me";
    t.controller.packedImageA_ = "x";
    t.controller.channelA_[0] = 1;
    t.controller.controllerState_ = 2;
    t.board.vendorName_ = "ZURID";
    t.board.value1_ = 1;
    t.part.offset_ = 5;
    t.dev1.valueA_ = 1;
    t.dev1.wide32_ = 1;
    t.group.valueA_ = 2;
}

} // namespace

TEST(MOKinds, AccessorsGiveTheirErrorResults)
{
    for (const Accessor& a : Accessors()) {
        SCOPED_TRACE(a.name);
        // A new tree for every accessor, because the second half of the loop makes its objects
        // invalid.
        Tree t;
        Fill(t);

        // A handle that already holds an error: the error result, the handle untouched.
        MOStatus* held = new MOStatus(7, 1, "held");
        // The tree is still valid at this point, so the error result can only come from the state
        // of the handle. Comparing the pointer as well as the message shows that the first error
        // was not replaced by a new one.
        MOStatusHandle busy(held);
        EXPECT_EQ(a.call(t, busy), a.error);
        EXPECT_EQ(busy.Get(), held);
        EXPECT_EQ(busy.Get()->GetMessage(), "held");

        // An invalid object: "Object is invalid." and the error result.
        for (CMOObject* o : std::initializer_list<CMOObject*>{&t.drive, &t.dev1, &t.group, &t.board, &t.part,
                                                              &t.controller})
            o->SetValid(0);
        // This handle starts empty, so the error must now come from the invalid object. All six
        // objects are made invalid beforehand because the table does not say which one an entry
        // calls.
        MOStatusHandle fresh;
        EXPECT_EQ(a.call(t, fresh), a.error);
        // Stops the test here if no error was set, since the lines below read the status behind
        // the handle.
        ASSERT_TRUE(fresh.HasError());
        EXPECT_EQ(fresh.GetCategory(), 2);
        EXPECT_EQ(fresh.Get()->GetMessage(), "Object is invalid.");
    }
}

TEST(MOKinds, AccessorsReadTheFields)
{
    Tree t;
    Fill(t);
    MOStatusHandle s;
    EXPECT_EQ(t.drive.GetName(s), "VD0");
    EXPECT_EQ(t.drive.GetSize(s), 2048u);
    EXPECT_EQ(t.drive.GetNumber(s), 0u);
    // The name is built from channel 0 and target 1 followed by a fixed 0; dev2 differs only in
    // its target, 2.
    EXPECT_EQ(t.dev1.GetName(s), "DISK010");
    EXPECT_EQ(t.dev2.GetName(s), "DISK020");
    EXPECT_EQ(t.dev1.GetVendorId(s), "ZURID");
    EXPECT_EQ(t.group.GetPhyDeviceCount(s), 2u);
    EXPECT_EQ(t.board.GetModelName(s), "Vessik");
    EXPECT_EQ(t.part.GetSize(s), 100u);
    EXPECT_EQ(t.controller.GetChannelValueC(1, s), 3u);
    EXPECT_EQ(t.controller.GetChannelValueC(7, s), 0u); // past the channels
    // Fill put this text in the board's model name and not in the controller, so the controller
    // takes its product id from its board.
    EXPECT_EQ(t.controller.GetProductId(s), "Vessik");
    // The only group of the tree is called DevGrpA, so the answer is the next name that is still
    // free.
    EXPECT_EQ(t.controller.FindDriveGroup(s), "DevGrpB");
    // One handle went through all the calls above, so a single check covers them: an out-of-range
    // channel such as 7 is answered with 0 and does not count as an error.
    EXPECT_TRUE(s.IsEmpty());

    // GetNumber reads with no checks at all.
    MOStatusHandle busy(new MOStatus(4, 1));
    t.drive.number_ = 7;
    EXPECT_EQ(t.drive.GetNumber(busy), 7u);

    // The devices of a drive: through its partitions' drive groups, once each.
    CMOPhyDeviceList devices = t.drive.GetPhyDevices(s);
    // The length is asserted first because At(0) needs an entry to read.
    ASSERT_EQ(devices.Entries(), 2u);
    EXPECT_EQ(devices.At(0), &t.dev1);
    // The drives of a device: those whose partitions' groups hold it.
    EXPECT_EQ(t.dev2.GetLogDrives(s).Entries(), 1u);
    // Only the group's list changes here, nothing in dev2 itself. That the drive disappears shows
    // that the answer is worked out from the group's list on each call.
    t.group.phyDevices_.RemoveSame(&t.dev2);
    EXPECT_EQ(t.dev2.GetLogDrives(s).Entries(), 0u);
}

TEST(MOKinds, DriveGroupListsAndPartitions)
{
    Tree t;
    Fill(t);
    // The two list getters and the event getters give full copies even on error paths.
    MOStatusHandle busy(new MOStatus(4, 1));
    // These calls still return their data with a handle in error, unlike the accessors in the
    // table. A caller therefore has to look at the handle and cannot take an empty list as the
    // sign of failure.
    EXPECT_EQ(t.group.GetPartitions(busy).Entries(), 1u);
    EXPECT_EQ(t.group.GetPhyDevices(busy).Entries(), 2u);
    EXPECT_EQ(t.group.GetEventDate(busy), t.group.eventDate_);
    t.group.SetValid(0);
    MOStatusHandle fresh;
    // For an invalid object both happen: the handle receives the error of category 2 and the list
    // still comes back with its two devices.
    EXPECT_EQ(t.group.GetPhyDevices(fresh).Entries(), 2u);
    EXPECT_EQ(fresh.GetCategory(), 2);
    // The object must be valid again, because the steps below expect their changes to take effect.
    t.group.SetValid(1);

    MOStatusHandle s;
    Partition other(&t.controller);
    other.number_ = 9;
    // The list holds only number 3 from Fill, so number 9 finds no match and the length stays 1.
    t.group.RemovePartition(&other, s); // not in the list: nothing changes
    EXPECT_EQ(t.group.GetPartitions(s).Entries(), 1u);
    t.group.AddPartition(&other, s);
    EXPECT_EQ(t.group.GetPartitions(s).Entries(), 2u);
    // A second object with the same number 9 as the one just added. Removal compares numbers and
    // not pointers, so passing this object takes the other one out and leaves number 3.
    Partition sameNumber(&t.controller);
    sameNumber.number_ = 9;
    t.group.RemovePartition(&sameNumber, s); // equal by number
    ASSERT_EQ(t.group.GetPartitions(s).Entries(), 1u);
    EXPECT_EQ(t.group.GetPartitions(s).At(0), &t.part);
    t.group.AddPartition(&other, busy); // a handle in error adds nothing
    EXPECT_EQ(t.group.GetPartitions(s).Entries(), 1u);
}

// The role decides whether a read takes the controller's lock. The last id of each block is the
// proxy, such as 12 for the drive whose interface id is 9. This thread holds the lock while a
// second one reads: a proxy has to wait, a local object must not.
TEST(MOKinds, ProxiesReadUnderTheControllerLock)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::function<void(Tree&, int proxy)> role; // proxy 1: make the object a proxy
        std::function<void(Tree&)> read;
    };
    const std::vector<Case> cases = {
        {"logical drive", [](Tree& t, int p) { t.drive.role = p ? 12 : 9; },
         [](Tree& t) { MOStatusHandle s; t.drive.GetState(s); }},
        {"device", [](Tree& t, int p) { t.dev1.role = p ? 16 : 13; },
         [](Tree& t) { MOStatusHandle s; t.dev1.GetState(s); }},
        {"drive group", [](Tree& t, int p) { t.group.role = p ? 20 : 17; },
         [](Tree& t) { MOStatusHandle s; t.group.GetName(s); }},
        {"board", [](Tree& t, int p) { t.board.role = p ? 8 : 5; },
         [](Tree& t) { MOStatusHandle s; t.board.GetModelName(s); }},
        {"partition", [](Tree& t, int p) { t.part.role = p ? 24 : 21; },
         [](Tree& t) { MOStatusHandle s; t.part.GetSize(s); }},
        {"controller", [](Tree& t, int p) { t.controller.role = p ? 4 : 1; },
         [](Tree& t) { MOStatusHandle s; t.controller.GetName(s); }},
    };
    for (const Case& c : cases) {
        for (int proxy : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (proxy ? " proxy" : " local"));
            Tree t;
            c.role(t, proxy);
            t.controller.LockAccess();
            // The launch policy forces a thread of its own. A deferred call would not run until
            // get, and wait_for would then report neither ready nor timeout.
            auto done = std::async(std::launch::async, [&] { c.read(t); });
            // A proxy is expected to use up the whole 100 ms, so that limit is short. A local read
            // ends the wait as soon as it is done, so 5 s costs nothing and only leaves room for a
            // slow machine.
            const bool waited = done.wait_for(proxy ? 100ms : 5s) == std::future_status::timeout;
            // The lock has to be released before get, or a waiting proxy read would never finish
            // and the test would hang.
            t.controller.UnlockAccess();
            done.get();
            EXPECT_EQ(waited, proxy == 1);
        }
    }
}

// Two rules meet in this table. A drive that is not optimal offers nothing. An optimal one offers
// code 5, and code 4 before it if its RAID level is 1, 5, 6 or 8 and no other drive of the
// controller is in rebuild or parity check.
TEST(MOKinds, VirtualDiskCommands)
{
    struct Case {
        std::int32_t state;
        std::int32_t raid;
        std::int32_t otherState; // of a second drive of the controller
        std::vector<std::int32_t> codes;
    };
    // Rows 6 to 8 show the limit of the second rule: another drive that is degraded or
    // initialising leaves {4, 5}, while one in rebuild cuts the list to {5}.
    const Case cases[] = {
        {DriveOptimal, 0, DriveOptimal, {5}},
        {DriveOptimal, 7, DriveOptimal, {5}},
        {DriveOptimal, 3, DriveOptimal, {5}},
        {DriveOptimal, 1, DriveOptimal, {4, 5}},
        {DriveOptimal, 5, DriveOptimal, {4, 5}},
        {DriveOptimal, 6, DriveDegraded, {4, 5}},
        {DriveOptimal, 8, DriveInit, {4, 5}},
        {DriveOptimal, 5, DriveRebuild, {5}},
        {DriveOptimal, 1, DriveParityCheck, {5}},
        {DriveOptimal, 0, DriveRebuild, {5}},
        {DriveDead, 5, DriveOptimal, {}},
        {DriveDegraded, 5, DriveOptimal, {}},
        {DriveRebuild, 1, DriveOptimal, {}},
        {DriveParityCheck, 1, DriveOptimal, {}},
        {DriveInit, 1, DriveOptimal, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.raid) + "/" + std::to_string(c.otherState));
        Tree t;
        LogDrive other(&t.controller);
        other.state_ = c.otherState;
        // The second drive must be in the controller's list, because that is where the state of
        // the other drives is found.
        t.controller.logDrives_.Append(&other);
        t.drive.state_ = c.state;
        t.drive.raidLevel_ = c.raid;
        MOStatusHandle s;
        VirtualDiskCommandList codes = t.drive.GetVirtualDiskCommands(s);
        // Comparing vectors fixes the order of the codes too, not just which ones are present.
        EXPECT_EQ(std::vector<std::int32_t>(codes.begin(), codes.end()), c.codes);
        EXPECT_TRUE(s.IsEmpty());
    }
}

// The device's own state comes first, then membership, then the drive on its group. A failed
// member gives 7 if that drive is degraded at RAID level 1 or 5, and 4 in the other rows; a failed
// device that is no member gives 6.
TEST(MOKinds, DeviceCommands)
{
    struct Case {
        std::int32_t state;
        bool member;
        std::int32_t driveState; // of the RAID drive on the device's group
        std::int32_t raid;
        std::vector<std::int32_t> codes;
    };
    // The optimal rows show why the RAID level matters: with a degraded drive at level 1 a member
    // offers nothing, but at level 0 it still offers code 1. A rebuilding member keeps code 1 even
    // though its drive is degraded at level 1.
    const Case cases[] = {
        {DeviceFailed, false, DriveOptimal, 1, {6}},
        {DeviceFailed, true, DriveDegraded, 1, {7}},
        {DeviceFailed, true, DriveDegraded, 5, {7}},
        {DeviceFailed, true, DriveDead, 5, {4}},
        {DeviceFailed, true, DriveDegraded, 0, {4}},
        {DeviceFailed, true, DriveParityCheck, 1, {4}},
        {DeviceReady, false, DriveOptimal, 1, {6}},
        {DeviceOptimal, false, DriveOptimal, 1, {1}},
        {DeviceOptimal, true, DriveOptimal, 1, {1}},
        {DeviceOptimal, true, DriveDegraded, 1, {}},
        {DeviceOptimal, true, DriveParityCheck, 5, {}},
        {DeviceOptimal, true, DriveDegraded, 0, {1}},
        {DeviceHotSpare, false, DriveOptimal, 1, {3}},
        {DeviceRebuild, true, DriveDegraded, 1, {1}},
        {DeviceWriteOnly, true, DriveOptimal, 1, {1}},
        {DeviceNoDevice, false, DriveOptimal, 1, {}},
        {DeviceRemoved, false, DriveOptimal, 1, {}},
        {DeviceReadOnly, false, DriveOptimal, 1, {}},
        {DeviceCritical, true, DriveOptimal, 1, {}},
        {Offline, false, DriveOptimal, 1, {}},
        {DeviceUnknown, false, DriveOptimal, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.member ? " member " : " free ") + std::to_string(c.driveState) +
                     " raid " + std::to_string(c.raid));
        Tree t;
        t.dev1.state_ = c.state;
        // Only this flag separates member from free. The device stays in the group's list in both
        // cases, so the commands must follow the flag and not the list.
        t.dev1.driveGroupMember_ = c.member;
        t.drive.state_ = c.driveState;
        t.drive.raidLevel_ = c.raid;
        MOStatusHandle s;
        DeviceCommandList codes = t.dev1.GetDeviceCommands(s);
        EXPECT_EQ(std::vector<std::int32_t>(codes.begin(), codes.end()), c.codes);
    }
}

TEST(MOKinds, DeviceNames)
{
    struct Case {
        std::uint8_t channel, target;
        const char* name;
    };
    // Channel and target are written as decimal numbers without padding, and then comes the fixed
    // 0: channel 2 and target 15 give 2, 15 and 0, so DISK2150. The pair 255, 255 covers the top
    // of the byte range.
    const Case cases[] = {{0, 0, "DISK000"}, {1, 3, "DISK130"}, {2, 15, "DISK2150"}, {255, 255, "DISK2552550"}};
    for (const Case& c : cases) {
        // The device stands alone, without a tree, so its name must not depend on a controller or
        // a group.
        PhyDevice d;
        d.channel_ = c.channel;
        d.target_ = c.target;
        MOStatusHandle s;
        EXPECT_EQ(d.GetName(s), c.name);
    }
    PhyDevice d;
    d.SetValid(0);
    MOStatusHandle s;
    EXPECT_EQ(d.GetName(s), "Device Unknown");
}

TEST(MOKinds, Dumps)
{
    Tree t;
    Fill(t);
    t.drive.number_ = 2;
    t.drive.raidLevel_ = 5;
    t.part.number_ = 4;
    // Gives the two devices different states, so the group's dump shows that each device prints
    // its own.
    t.dev2.state_ = Offline;
    struct Case {
        const char* name;
        std::function<void(std::ostream&)> dump;
        std::string text;
    };
    // The cases run in this order on one tree, and the second one leaves the drive in state 9. The
    // first must therefore stay ahead of it. For a state without a name neither a text nor a line
    // end is printed, so "RAID" follows on the same line.
    const std::vector<Case> cases = {
        {"drive", [&](std::ostream& os) { t.drive.Dump(os); },
         "Logical Drive : 2\nSize : 2048\nState : DriveOptimal \nRAID : 5\nAssociated partitions \n"
         "Partition number : 4\n"},
        {"drive in an unknown state", [&](std::ostream& os) { t.drive.state_ = 9; t.drive.Dump(os); },
         "Logical Drive : 2\nSize : 2048\nState : RAID : 5\nAssociated partitions \nPartition number : 4\n"},
        {"device", [&](std::ostream& os) { t.dev2.Dump(os); }, " PhyDevice : 0, 2\n State : Offline\n"},
        {"group", [&](std::ostream& os) { t.group.Dump(os); },
         "Drive Group : DevGrpA\nAssociated physical devices \n PhyDevice : 0, 1\n State : DeviceOptimal\n"
         " PhyDevice : 0, 2\n State : Offline\nAssociated partitions \nPartition number : 4\n"},
        {"board", [&](std::ostream& os) { t.board.Dump(os); }, "Board Index : 1\n"},
        {"partition", [&](std::ostream& os) { t.part.Dump(os); }, "Partition number : 4\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        c.dump(os);
        EXPECT_EQ(os.str(), c.text) << c.name;
    }
}

// An object that is not populated writes its address, date, time and a flag "0", and no
// attributes. Lists are not held back by the flag: the drive still writes its partition, and the
// group its two devices and its partition, each list with its length in front.
TEST(MOKinds, RecordsOfUnpopulatedObjects)
{
    Tree t;
    // Taken from the drive but expected in every record, so the objects of the tree must share one
    // event date and time.
    const std::string d = Day(t.drive.eventDate_), s = Sec(t.drive.eventTime_);
    EXPECT_EQ(Lines(t.part), A("CMOSocketPartitionServer", "K\\0") + L({d, s, "0"}));
    EXPECT_EQ(Lines(t.board), A("CMOSocketControllerBoardServer", "K\\0") + L({d, s, "0"}));
    EXPECT_EQ(Lines(t.dev1), A("CMOSocketPhyDeviceServer", "K\\chn0tgt1") + L({d, s, "0"}));
    const Lines_t part = A("CMOSocketPartitionServer", "K\\0") + L({d, s, "0"});
    EXPECT_EQ(Lines(t.drive), A("CMOSocketLogDriveServer", "K\\0") + L({d, s, "0", "1"}) + part);
    EXPECT_EQ(Lines(t.group), A("CMOSocketDriveGroupServer", "K\\DevGrpA") + L({d, s, "0", "2"}) +
                                  A("CMOSocketPhyDeviceServer", "K\\chn0tgt1") + L({d, s, "0"}) +
                                  A("CMOSocketPhyDeviceServer", "K\\chn0tgt2") + L({d, s, "0"}) + L({"1"}) +
                                  part);
}

// With the flag at "1" the attributes follow, in the order in which the fields are set here.
// Controller, group and drive are then written as bare addresses, while list members are written
// as whole records. A whole record for a back reference would not end, since the drive contains
// the partition that points back to it.
TEST(MOKinds, RecordsOfPopulatedObjects)
{
    Tree t;
    t.Populate();
    const std::string d = Day(t.drive.eventDate_), s = Sec(t.drive.eventTime_);
    const Lines_t ctl = A("CMOSocketControllerServer", "K");

    t.part.number_ = 3;
    t.part.size_ = 1000;
    t.part.offset_ = 24;
    // The address still ends in 0 although number_ is now 3: the object's name in the address does
    // not follow the number field.
    const Lines_t part = A("CMOSocketPartitionServer", "K\\0") + L({d, s, "1", "3", "1000", "24"}) + ctl +
                         A("CMOSocketDriveGroupServer", "K\\DevGrpA") + A("CMOSocketLogDriveServer", "K\\0");
    EXPECT_EQ(Lines(t.part), part);
    // From here on the partition has no drive, and the drive and group records below contain it in
    // this form.
    t.part.logDrive_ = nullptr;
    const Lines_t freePart = A("CMOSocketPartitionServer", "K\\0") + L({d, s, "1", "3", "1000", "24"}) + ctl +
                             A("CMOSocketDriveGroupServer", "K\\DevGrpA") + kDummy;
    EXPECT_EQ(Lines(t.part), freePart);

    t.board.boardIndex_ = 0;
    t.board.startupFlag_ = 1;
    t.board.value3_ = 7;
    t.board.productFamily_ = 0;
    t.board.busType_ = 0;
    // The code is written as the number 65 and not as the character with that value.
    t.board.boardTypeCode_ = 0x41;
    t.board.vendorName_ = "ZURID";
    t.board.modelName_ = "Vessik";
    t.board.firmwareRevision_ = "3.14";
    t.board.revision2_ = "B";
    t.board.revision3_ = "";
    // An empty text is not skipped but takes its two lines, "0" and a pair of quotes, so the
    // controller's address stays in place.
    EXPECT_EQ(Lines(t.board), A("CMOSocketControllerBoardServer", "K\\0") +
                                  L({d, s, "1", "0", "1", "7", "0", "0", "65"}) + S("ZURID") + S("Vessik") +
                                  S("3.14") + S("B") + S("") + ctl);
    t.board.controller_ = nullptr;
    EXPECT_EQ(Lines(t.board).back(), kDummy.back());

    t.drive.number_ = 0;
    t.drive.name_ = "Virtual Disk 0";
    t.drive.raidLevel_ = 5;
    t.drive.size_ = 409600;
    t.drive.state_ = DriveRebuild;
    // A negative value, so the record must keep the sign.
    t.drive.valueA_ = -1;
    t.drive.initStatus_ = 1;
    t.drive.rebuildProgress_ = 40;
    t.drive.parityCheckProgress_ = 0;
    t.drive.valueB_ = 9;
    t.drive.initProgress_ = 100;
    t.drive.writeMode_ = 3;
    t.drive.usedSpaceLevel_ = 2;
    EXPECT_EQ(Lines(t.drive), A("CMOSocketLogDriveServer", "K\\0") + L({d, s, "1", "0"}) + S("Virtual Disk 0") +
                                  L({"5", "409600", "3", "-1", "1", "40", "0", "9", "100", "3", "2"}) + ctl +
                                  L({"1"}) + freePart);

    t.dev1.capacity_ = 8388608;
    t.dev1.state_ = DeviceOptimal;
    t.dev1.valueA_ = 1;
    t.dev1.valueB_ = 2;
    t.dev1.sectorSize_ = 512;
    t.dev1.vendorId_ = "ZURID";
    t.dev1.productId_ = "ZQ-DISK";
    t.dev1.inquiry3_ = "x";
    t.dev1.productRevision_ = "0001";
    t.dev1.inquiry5_ = "";
    t.dev1.hardErrors_ = 1;
    t.dev1.softErrors_ = 2;
    t.dev1.parityErrors_ = 3;
    t.dev1.miscErrors_ = 4;
    t.dev1.softErrorLevel_ = 0;
    t.dev1.parityErrorLevel_ = 1;
    t.dev1.miscErrorLevel_ = 2;
    t.dev1.relativeAddressing_ = 0;
    t.dev1.wide32_ = 0;
    t.dev1.wide16_ = 1;
    t.dev1.synchronous_ = 1;
    t.dev1.linkedCommands_ = 0;
    t.dev1.taggedQueuing_ = 1;
    t.dev1.softReset_ = 0;
    t.dev1.ansiVersion_ = 2;
    t.dev1.removable_ = 0;
    // Channel and target are the exception among the numbers: they are written as escaped single
    // bytes, \x00 and \x01, and not as decimal digits.
    const Lines_t dev1 = A("CMOSocketPhyDeviceServer", "K\\chn0tgt1") +
                         L({d, s, "1", "\\x00", "\\x01", "8388608", "4", "1", "2", "512"}) + S("ZURID") +
                         S("ZQ-DISK") + S("x") + S("0001") + S("") +
                         L({"1", "2", "3", "4", "0", "1", "2", "0", "0", "1", "1", "0", "1", "0", "2", "0"}) + ctl +
                         A("CMOSocketDriveGroupServer", "K\\DevGrpA");
    EXPECT_EQ(Lines(t.dev1), dev1);

    t.group.valueA_ = 2;
    t.group.valueB_ = 8;
    // With one device left, the expected group record can reuse the line lists checked above, and
    // the count in front of the devices becomes 1.
    t.group.phyDevices_.RemoveSame(&t.dev2);
    EXPECT_EQ(Lines(t.group), A("CMOSocketDriveGroupServer", "K\\DevGrpA") + L({d, s, "1"}) + S("DevGrpA") +
                                  L({"2", "8"}) + ctl + L({"1"}) + dev1 + L({"1"}) + freePart);
}

// The tree is not populated, yet with the switch on each record carries the flag "1" and the whole
// attribute block, here with the untouched values.
TEST(MOKinds, FullSerialisationWritesWholeRecords)
{
    Tree t;
    const std::string d = Day(t.drive.eventDate_), s = Sec(t.drive.eventTime_);
    FullSerialisation full;
    const Lines_t ctl = A("CMOSocketControllerServer", "K");
    EXPECT_EQ(Lines(t.part), A("CMOSocketPartitionServer", "K\\0") + L({d, s, "1", "0", "0", "0"}) + ctl +
                                 A("CMOSocketDriveGroupServer", "K\\DevGrpA") +
                                 A("CMOSocketLogDriveServer", "K\\0"));
    // Address 2, date, time and flag 3, six numbers, five texts of two lines each, and the
    // controller's address 2, which makes 23 lines.
    EXPECT_EQ(Lines(t.board).size(), 2u + 3u + 6u + 5u * 2u + 2u);
    // Address 2, date, time and flag 3, two bytes for channel and target, five numbers, five texts
    // in 10 lines, 16 counters, levels and flags, and two addresses in 4 lines, which makes 42.
    EXPECT_EQ(Lines(t.dev1).size(), 2u + 3u + 2u + 5u + 10u + 16u + 4u);
}

TEST(MOKinds, FullSerialisationIsTheCallingThreadsOwn)
{
    Tree t;
    const Lines_t plain = Lines(t.part);
    Lines_t whole, elsewhere;
    {
        MOFullSerialisationScope full;
        whole = Lines(t.part);
        // Another thread writing the same object at the same time (a change
        // notice beside a whole-tree reply) keeps its own setting.
        std::thread other([&] { elsewhere = Lines(t.part); });
        // The join lies inside the scope, so the other thread writes its record while the switch
        // is on for this one. It also makes elsewhere complete before it is compared.
        other.join();
    }
    EXPECT_NE(whole, plain);
    EXPECT_EQ(elsewhere, plain);
    EXPECT_EQ(Lines(t.part), plain) << "the scope puts the switch back";
}

// Follows one controller through three records: everything changed, nothing changed, and fields
// beyond their limits. The later parts work on the same object and depend on the flags and values
// set before them.
TEST(MOKinds, ControllerRecord)
{
    Tree t;
    Fill(t);
    Controller& c = t.controller;
    c.attributesChanged_ = 1;
    c.contentsChanged_ = 1;
    c.maxLogDrives_ = 8;
    c.targetsPerChannel_ = 16;
    c.channelCount_ = 2;
    c.redundancy_ = 1;
    c.startValue_ = 1;
    c.batteryEnabled_ = 1;
    c.faultManagement_ = 0;
    c.autoRebuild_ = 1;
    c.disconnectFirst_ = 0;
    c.fast20_ = 1;
    c.rebuildRate_ = 50;
    c.stripeSize_ = 64;
    c.startupMode_ = 2;
    c.deviceSpinUp_ = 1;
    c.spinInterval_ = 6;
    c.parityErrorCount_ = 3;
    c.configLocked_ = 1;
    c.lockOwner_ = "root";
    c.supported_ = 1;
    c.channelA_[0] = 0;
    c.channelB_[0] = 1;
    c.channelA_[1] = 2;
    c.channelB_[1] = 0;
    c.channelC_[0] = 3;
    c.channelD_[0] = 1;
    c.channelC_[1] = 4;
    c.channelD_[1] = 0;
    c.cacheType_ = 1;
    c.activeNegation_ = 1;
    c.writeBackError_ = 0;
    c.rebuildFlag_ = 1;
    c.rebuildBadBlocks_.count = 1;
    // One word holds several fields. The record shows the low part as 1234 and the three bits from
    // bit 26 as 2, followed by the entry's own count of 16. The 7 in the top three bits does not
    // appear in the record.
    c.rebuildBadBlocks_.entries[0].word = (7u << 29) | (2u << 26) | 1234u;
    c.rebuildBadBlocks_.entries[0].count = 16;
    c.stateChangeLevel_ = 1;
    c.parityErrorLevel_ = 2;
    // The explicit length is needed because the image contains a zero byte, at which a plain C
    // string would end. In the record the image is its length 3 and then the bytes 5, 0 and 2 as
    // numbers.
    c.packedImageA_ = FNCString("\x05\x00\x02", 3);
    c.packedImageB_ = FNCString();
    // The event code 0x10B is written as 267. The second value goes out as three bytes, lowest
    // first, so 0x030201 becomes \x01, \x02, \x03.
    c.pendingEvents_.Append(MOPendingEvent{0x10B, 0x030201});

    std::vector<std::string> lines = Lines(c);
    const std::string d = Day(c.eventDate_), s = Sec(c.eventTime_);
    // Only the two channels in use are written: first the A and B values in pairs, 0 1 and 2 0,
    // then the C and D values, 3 1 and 4 0.
    Lines_t head = A("CMOSocketControllerServer", "K") + L({d, s, "1", "1"}) + S("K") +
                   L({"8", "16", "2", "1", "1", "1", "0", "1", "0", "1", "50", "64", "2", "1", "6", "3", "1"}) +
                   S("root") + L({"1", "0", "1", "2", "0", "3", "1", "4", "0", "1", "1", "0", "1", "1", "1234",
                                  "2", "16", "1", "2"}) +
                   A("CMOSocketAgentServer", "agent") + L({"3", "5", "0", "2", "0"}) +
                   L({"1", "267", "\\x01", "\\x02", "\\x03"});
    // Makes sure that the record is long enough, because the iterators below step head.size()
    // lines into it.
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(Lines_t(lines.begin(), lines.begin() + head.size()), head);
    // Then the four child lists: a count and each child's address and record.
    Lines_t children = L({"1"}) + Lines(t.board) + L({"2"}) + Lines(t.dev1) + Lines(t.dev2) + L({"1"}) +
                       Lines(t.group) + L({"1"}) + Lines(t.drive);
    EXPECT_EQ(Lines_t(lines.begin() + head.size(), lines.end()), children);

    // Nothing changed: no attribute block, no images, no events; the children still go.
    c.attributesChanged_ = 0;
    c.contentsChanged_ = 0;
    // Both flags go out as "0" and the child lists follow directly; even the controller's name is
    // left out.
    EXPECT_EQ(Lines(c), A("CMOSocketControllerServer", "K") + L({d, s, "0", "0"}) + children);

    // Limits: at most five channels, 100 bad block entries, and an image the
    // reader cannot take goes as none.
    c.attributesChanged_ = 1;
    c.channelCount_ = 9;
    c.rebuildBadBlocks_.count = 5000;
    c.packedImageA_ = FNCString(std::string(5000, 'x').c_str());
    lines = Lines(c);
    const std::size_t k = 2 + 2 + 2 + 2; // address, date and time, the flags, the name
    EXPECT_EQ(lines[k + 2], "5");
    // Counts from k = 8: 3 numbers up to the channel count, 14 more numbers, the lock owner 2, the
    // supported flag 1, ten lines each for the A/B and the C/D pairs of five channels, and 4
    // flags. The bad block count is therefore at index 52.
    const std::size_t badCount = k + 3 + 14 + 2 + 1 + 10 + 10 + 4;
    EXPECT_EQ(lines[badCount], "100");
    // Past the count come 100 entries of three lines, two level values and the agent's address in
    // two lines, so the length of the first image is at index 357.
    const std::size_t imageA = badCount + 1 + 300 + 2 + 2;
    EXPECT_EQ(lines[imageA], "0");
    EXPECT_EQ(lines[imageA + 1], "0");
}

// Only zero bytes are packed: a run becomes one zero and its length, and other bytes are copied. A
// run of 300 exceeds the 255 that fit in a length byte and is split into 255 and 45 (0x2d). A
// single zero grows to two bytes.
TEST(MOKinds, ConfigImagePacking)
{
    struct Case {
        std::string raw;
        std::string packed;
    };
    // The literal "\x03" "b" is written in two pieces because a hex escape takes in all hex digits
    // that follow, and b is one of them.
    const std::vector<Case> cases = {
        {"", ""},
        {"ab", "ab"},
        {std::string("\0", 1), std::string("\0\x01", 2)},
        {std::string("a\0\0\0b", 5), std::string("a\0\x03" "b", 4)},
        {std::string(300, '\0'), std::string("\0\xff\0\x2d", 4)},
    };
    for (const Case& c : cases) {
        FNCString raw(c.raw.data(), c.raw.size());
        FNCString packed = PackConfigImage(raw);
        EXPECT_EQ(std::string(packed.Data(), packed.Length()), c.packed);
        FNCString back;
        ASSERT_TRUE(UnpackConfigImage(packed, back));
        EXPECT_EQ(std::string(back.Data(), back.Length()), c.raw);
    }
    // Two broken forms: a zero at the end with no length after it, and a run of length 0, which
    // packing does not produce.
    for (const std::string& bad : {std::string("a\0", 2), std::string("\0\0", 2)}) {
        // Starts with a text so that the check for null shows that a failed unpack clears the
        // output and leaves no old content behind.
        FNCString out("left");
        EXPECT_FALSE(UnpackConfigImage(FNCString(bad.data(), bad.size()), out));
        EXPECT_TRUE(out.IsNull());
    }
    // A packed text that would unpack past the limit.
    std::string bomb;
    // Each pair stands for 255 zeros, so 10,000 packed bytes would unpack to 1,275,000.
    for (int i = 0; i < 5000; ++i)
        bomb += std::string("\0\xff", 2);
    FNCString out;
    EXPECT_FALSE(UnpackConfigImage(FNCString(bomb.data(), bomb.size()), out));

    Tree t;
    // The getter must hand out the unpacked form. Stored here is 01 00 02 02, the two zeros as one
    // run, and the caller gets 01 00 00 02 back.
    t.controller.packedImageA_ = PackConfigImage(FNCString(std::string("\x01\0\0\x02", 4).c_str(), 4));
    MOStatusHandle s;
    FNCString image;
    t.controller.GetConfigImageA(image, s);
    EXPECT_EQ(std::string(image.Data(), image.Length()), std::string("\x01\0\0\x02", 4));
    // The same variable still holds the first image, so the null result also shows that a missing
    // second image overwrites what was there.
    t.controller.GetConfigImageB(image, s);
    EXPECT_TRUE(image.IsNull());
}
