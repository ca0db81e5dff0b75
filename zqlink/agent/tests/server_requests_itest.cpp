// The request handlers of the controller, physical device and logical drive
// servers over loopback, against the reply and the controller emulator's
// record of commands: arguments, lookups, the login, the operations' replies,
// and bodies that are cut short, overlong or garbage.
#include "support/AgentWire.h"

#include "zqlink/controller/ControllerCommandError.h"
#include "zqlink/controller/ControllerOpcodes.h"
#include "zqlink/controller/ControllerRecords.h"
#include "zqlink/remote/SocketErrors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

using agenttest::AgentWire;
using agenttest::Text;

namespace {

// The commands that change the controller's state.
const std::set<std::uint8_t> kWritingOpcodes = {
    kCmdWriteSectors,   kCmdWriteConfiguration, kCmdCheckConsistency,       kCmdStartDevice,
    kCmdStartChannel,   kCmdStopChannel,        kCmdStartRebuild,           kCmdUpdateConfiguration,
    kCmdStartConsistencyCheck, kCmdControlRebuild, kCmdWriteConfig2,
};

// Gives the failure messages something to stream whether or not a status is held. A handle without
// one yields "(none)", so the text can also be built for requests that are expected to succeed.
std::string Message(const MOStatusHandle& status)
{
    return status.Get() ? Text(status.Get()->GetMessage()) : std::string("(none)");
}

// Names the object a request is addressed to; Object() turns the name into the live server object.
// kDevice is a member of the RAID 5 drive made in SetUp and kFreeDevice belongs to no drive, which
// decides the state changes each one allows.
enum Target { kController, kDevice, kFreeDevice, kDrive, kPartition };
using Body = std::function<void(PortableTextOutStream&)>;

// Fixture for one agent, one open controller and one client connection. A test may first plant
// tables or statistics in the emulator, then calls Open(), then Send() for each request, and reads
// the results in order through In(). The emulator's command record runs on between requests, so a
// test that judges one request clears it first.
class ServerRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new wire, and so a new emulator, for each test: no drive, lock or recorded command
        // carries over from the one before.
        wire = std::make_unique<AgentWire>();
        // Drive 0: RAID 5 over three devices; chn1tgt3 stays ready.
        ASSERT_EQ(wire->Emulator().CreateSystemDrive(5, {{0, 0}, {0, 1}, {1, 0}}, 100000), 0);
    }

    // Kept apart from SetUp because some tests change the emulator before the controller is
    // opened. It must run before Object(), Send() or any use of `controller` or `socket`, which
    // are null until then.
    void Open()
    {
        MOStatusHandle status;
        controller = wire->OpenController(status);
        ASSERT_NE(controller, nullptr) << Message(status);
        socket = wire->Connect();
    }

    // Looks the object up at each call instead of keeping a pointer. The drive and the partition
    // are the first in their lists, which in this fixture are those of drive 0.
    CMOObject& Object(Target target)
    {
        // The list getters need a status handle, but its content is not looked at here; a failed
        // lookup would show up as a null dereference in the test.
        MOStatusHandle s;
        switch (target) {
        case kDevice:
            return *controller->FindPhyDevice(0, 0);
        case kFreeDevice:
            return *controller->FindPhyDevice(1, 3);
        case kDrive:
            return *controller->GetLogDrives(s).First();
        case kPartition:
            return *controller->GetDriveGroups(s).First()->GetPartitions(s).First();
        default:
            return *controller;
        }
    }

    static std::string AddressOf(CMOObject& object) { return Text(object.GetAddressText()); }

    // Sends `code` about `target` with `body`; the reply stays in `reply`.
    MOStatusHandle Send(std::uint32_t code, Target target, const Body& body, const char* password = agenttest::kPassword)
    {
        // The reply of the request before is dropped here, so anything read through In() has to be
        // taken before the next Send(). On the first call the pointer is null and the delete does
        // nothing.
        delete reply;
        // The one pointer serves both directions: it holds the request while the body is written
        // and is read as the reply once Exchange has returned.
        reply = wire->Request(Object(target), code);
        // Nothing() is an empty std::function, and calling one throws std::bad_function_call, so a
        // request without arguments skips this step.
        if (body)
            body(*reply->GetOutStream());
        MOStatusHandle replyStatus;
        // Exchange returning true says only that a reply came; a refusal also counts as true and
        // is told by the returned status. EXPECT is used because the ASSERT macros return without
        // a value and cannot stand in a function that returns one.
        EXPECT_TRUE(wire->Exchange(*socket, reply, replyStatus, password)) << code;
        return replyStatus;
    }

    // Each read moves the position in the reply, so fields have to be taken in the order the
    // handler wrote them.
    PortableTextInStream& In() { return *reply->GetInStream(); }
    // True when the reply holds nothing more.
    bool ReplyEnds() { return In().Eof(); }

    // Looks for a state-changing opcode among the commands recorded since the last
    // ClearCommands(). Commands that are not in kWritingOpcodes do not count, so a handler may
    // still query the controller before it refuses a request.
    bool WroteAnything() const
    {
        for (const auto& c : wire->Emulator().Commands())
            if (kWritingOpcodes.count(c.opcode))
                return true;
        return false;
    }

    void TearDown() override
    {
        // The reply and the client socket go before the wire, so the client end is closed while
        // the server still stands. `controller` was handed out by the wire and is not deleted
        // here.
        delete reply;
        reply = nullptr;
        socket.reset();
        wire.reset();
    }

    std::unique_ptr<AgentWire> wire;
    CMOSocketControllerServer* controller = nullptr;
    std::unique_ptr<MOClientSocket> socket;
    MORequestMessage* reply = nullptr;
};

Body Nothing() { return {}; }

// Builds the list argument: a count, the addresses, then up to three numbers. The count is written
// as given and not taken from the list, which lets a case announce 257 addresses and send one, or
// announce two and send one.
Body Count(std::uint32_t n, std::vector<std::string> addresses = {}, int params = 0)
{
    // Everything is captured by value because the body runs later, inside Send(), when the
    // arguments of this call are gone.
    return [=](PortableTextOutStream& out) {
        out.Put(n);
        for (const std::string& a : addresses)
            WriteString(out, FNCString(a.c_str()));
        // With params = 3 this writes 5, 0, 3, in the order code 201 takes them: RAID level, size
        // (0 for the whole size) and write mode.
        for (int i = 0; i < params; ++i)
            out.Put(std::uint32_t(i == 0 ? 5 : i == 1 ? 0 : 3));
    };
}

// The type of the argument selects the Put overload, so callers spell out std::int32_t or
// std::uint32_t to match what the handler reads.
template <class T>
Body Value(T v)
{
    return [=](PortableTextOutStream& out) { out.Put(v); };
}

// Arguments for the channel codes 222 and 223: the channel as a single character, then a number.
// CharThen(9, 1) names a channel that does not exist.
Body CharThen(char c, std::uint32_t v)
{
    return [=](PortableTextOutStream& out) {
        out.PutChar(c);
        out.Put(v);
    };
}

// Only the pointer is captured, so the text must outlive the body. The callers pass string
// literals, which do.
Body Text1(const char* s)
{
    return [=](PortableTextOutStream& out) { WriteString(out, FNCString(s)); };
}

// ---------------------------------------------------------------------------
// Refusals: (code, body, login) against the reply status; none writes a
// command or leaves a result.

TEST_F(ServerRequests, RefusedRequestsLeaveTheControllerAsItWas)
{
    // The cases share one controller and connection, so each refusal must also leave the
    // connection usable for the next case.
    Open();
    const std::string device = AddressOf(Object(kFreeDevice));
    const std::string partition = AddressOf(Object(kPartition));
    // Shaped like a real device address, with type, server name and path parted by backslashes,
    // but no device sits at channel 4, target 6. It therefore fails in the lookup and not in the
    // parsing.
    const std::string unknown = "CMOSocketPhyDeviceServer\\" + Text(wire->Server().GetName()) + "\\\\\\.\\scsi0:\\chn4tgt6";
    // Padded with 'x' to exactly 1024 characters. It is refused as a malformed body, category 8,
    // where a shorter address that matches nothing gets category 3.
    const std::string longAddress = device + std::string(1024 - device.size(), 'x');
    // The last two fields are the expected refusal. In the cases below category 3 is a failed
    // address lookup, 7 a failed login and 8 a body that cannot be read. A null password means
    // that no login answer is sent.
    struct Case {
        const char* what;
        std::uint32_t code;
        Target target;
        Body body;
        const char* password;
        int category;
        int statusCode;
    };
    // The table fixes the order of the checks. An unknown device with a wrong passkey gets 3 and
    // not 7, so the addresses are looked up before the login is judged; with a count of 0 there is
    // nothing to look up and the same wrong passkey gets 7 with code 6. Moving the login check
    // ahead of the arguments would change these answers.
    const Case cases[] = {
        {"an unknown device", 201, kController, Count(1, {unknown}, 3), agenttest::kPassword, 3, 0},
        {"an unknown device, wrong passkey", 201, kController, Count(1, {unknown}, 3), "wrong", 3, 0},
        {"a partition where devices go", 201, kController, Count(1, {partition}, 3), agenttest::kPassword, 3, 0},
        {"a device where partitions go", 202, kController, Count(1, {device}, 3), agenttest::kPassword, 3, 0},
        {"the controller as a device", 204, kController, Count(1, {AddressOf(*controller)}), "wrong", 3, 0},
        {"a device as a partition", 205, kController, Count(1, {device}), "wrong", 3, 0},
        {"no devices: the login is still checked", 201, kController, Count(0, {}, 3), "wrong", 7, 6},
        {"a count over 256", 201, kController, Count(257, {device}, 3), agenttest::kPassword, 8, 0},
        {"a count over 256 (devices)", 204, kController, Count(1000000), agenttest::kPassword, 8, 0},
        {"a count over 256 (partitions)", 205, kController, Count(300), agenttest::kPassword, 8, 0},
        {"a count over 256 (create)", 202, kController, Count(0xFFFFFFFFu), agenttest::kPassword, 8, 0},
        {"fewer addresses than counted", 201, kController, Count(2, {device}), agenttest::kPassword, 8, 0},
        {"an address of 1024 characters", 201, kController, Count(1, {longAddress}, 3), agenttest::kPassword, 8, 0},
        {"an address of 1024 characters", 204, kController, Count(1, {longAddress}), agenttest::kPassword, 8, 0},
        {"a character for a number", 211, kController, [](PortableTextOutStream& o) { o.PutChar('x'); },
         agenttest::kPassword, 8, 0},
        {"a number for an owner", 216, kController, Value(std::uint32_t(5)), agenttest::kPassword, 8, 0},
        // A missing argument takes the login answer's first word: what is
        // left of the answer is refused as none.
        {"no value", 206, kController, Nothing(), agenttest::kPassword, 7, 3},
        {"no channel", 222, kController, Nothing(), agenttest::kPassword, 7, 3},
        {"no state", 226, kDevice, Nothing(), agenttest::kPassword, 7, 3},
        {"no repair flag", 231, kDrive, Nothing(), agenttest::kPassword, 7, 3},
        {"no write mode", 235, kDrive, Nothing(), agenttest::kPassword, 7, 3},
        {"no parameters after the list", 202, kController, Count(1, {partition}), agenttest::kPassword, 7, 3},
        {"no login answer", 224, kController, Nothing(), nullptr, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + ": " + c.what);
        // Cleared for each case so that WroteAnything() speaks of this request alone and not of
        // the commands sent while the controller was opened.
        wire->Emulator().ClearCommands();
        MOStatusHandle status;
        // Send() goes through the wire, which adds a login answer to the request. The case without
        // one has to call ExchangeMessage itself and then take the status out of the reply with
        // ReadReplyError.
        if (c.password) {
            status = Send(c.code, c.target, c.body, c.password);
        } else {
            // Sent without a login answer at all.
            delete reply;
            reply = wire->Request(Object(c.target), c.code);
            MOStatusHandle s;
            ASSERT_GE(ExchangeMessage(*socket, reply, s), 0);
            ReadReplyError(reply->GetInStream(), status);
        }
        // Fatal because the next checks read through status.Get(), which is null when the request
        // was accepted.
        ASSERT_TRUE(status.HasError());
        EXPECT_EQ(status.GetCategory(), c.category) << Message(status);
        EXPECT_EQ(status.Get()->GetCode(), c.statusCode) << Message(status);
        // A refusal consists of the status alone; a result written before the refusal was decided
        // would show as leftover bytes.
        EXPECT_TRUE(ReplyEnds());
        EXPECT_FALSE(WroteAnything());
    }
    MOStatusHandle s;
    // Looks at both sides after the whole table: the emulator still has the one drive from SetUp,
    // the server objects still show one group, and no case for code 216 left the configuration
    // locked.
    EXPECT_EQ(wire->Emulator().SystemDriveCount(), 1);
    EXPECT_EQ(controller->GetDriveGroups(s).Entries(), 1u);
    EXPECT_EQ(controller->GetConfigLocked(s), 0);
}

// Sends each login code with arguments that are valid for it, so the wrong passkey is the only
// thing left to refuse. The check is stricter than in the test above: the command record must be
// empty, not just free of writes.
TEST_F(ServerRequests, EveryLoginCodeRefusesAWrongPasskeyBeforeActing)
{
    Open();
    const std::string device = AddressOf(Object(kFreeDevice));
    const std::string partition = AddressOf(Object(kPartition));
    // Copies taken before the requests, compared at the end to catch a change that the command
    // record would not explain.
    const std::vector<std::uint8_t> config = wire->Emulator().Configuration();
    const std::vector<std::uint8_t> config2 = wire->Emulator().Config2();
    struct Case {
        std::uint32_t code;
        Target target;
        Body body;
    };
    const Case cases[] = {
        {201, kController, Count(1, {device}, 3)},    {202, kController, Count(1, {partition}, 3)},
        {203, kController, Nothing()},                {204, kController, Count(1, {device})},
        {205, kController, Count(1, {partition})},    {206, kController, Value(std::int32_t(0))},
        {207, kController, Value(std::int32_t(0))},   {208, kController, Value(std::int32_t(1))},
        {209, kController, Value(std::int32_t(1))},   {210, kController, Value(std::uint32_t(10))},
        {211, kController, Value(std::uint32_t(16))}, {212, kController, Value(std::uint32_t(1))},
        {213, kController, Value(std::uint32_t(4))},  {214, kController, [](PortableTextOutStream& o) { o.PutChar(3); }},
        {216, kController, Text1("user@host")},       {217, kController, Text1("user@host")},
        {222, kController, CharThen(0, 1)},           {223, kController, CharThen(0, 1)},
        {224, kController, Nothing()},                {225, kDevice, Nothing()},
        {226, kFreeDevice, Value(std::uint32_t(6))},  {231, kDrive, Value(std::int32_t(1))},
        {232, kDrive, Nothing()},                     {233, kDrive, Nothing()},
        {234, kDrive, Nothing()},                     {235, kDrive, Value(std::uint32_t(2))},
    };
    // Collects the codes that have a case, for the comparison with MethodNeedsLogin below.
    std::set<std::uint32_t> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        covered.insert(c.code);
        wire->Emulator().ClearCommands();
        MOStatusHandle status = Send(c.code, c.target, c.body, "wrong");
        ASSERT_TRUE(status.HasError());
        EXPECT_EQ(status.GetCategory(), kMOStatusAuthorization);
        EXPECT_EQ(status.Get()->GetCode(), kMOAuthWrongPasskey);
        EXPECT_TRUE(ReplyEnds());
        // Nothing reached the controller: no command at all, no refresh.
        EXPECT_TRUE(wire->Emulator().Commands().empty());
    }
    // Compares both ways over the whole range. A code that needs a login but has no case fails,
    // and so does a case for a code that needs none; 215 and 218, for example, must be reported as
    // needing no login. Whoever changes MethodNeedsLogin has to change the table too.
    for (std::uint32_t code = 201; code <= 240; ++code)
        EXPECT_EQ(covered.count(code) != 0, MethodNeedsLogin(code)) << code;
    EXPECT_EQ(wire->Emulator().Configuration(), config);
    EXPECT_EQ(wire->Emulator().Config2(), config2);
    MOStatusHandle s;
    EXPECT_EQ(controller->GetConfigLocked(s), 0);
}

// ---------------------------------------------------------------------------
// Replies

TEST_F(ServerRequests, Code215AnswersNothingAndLeavesTheStatusAsItWas)
{
    // Goes over the wire first and then calls the handler directly, because only the direct call
    // lets the test hand in a status that is already set.
    Open();
    wire->Emulator().ClearCommands();
    MOStatusHandle status = Send(215, kController, Text1("whatever the body holds"));
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_TRUE(ReplyEnds());
    EXPECT_TRUE(wire->Emulator().Commands().empty());

    // Called directly, a status already held stays the very same.
    MORequestMessage* request = wire->Request(*controller, 215);
    request->GetOutStream()->Put(std::uint32_t(1));
    // The first four bytes of the buffer are the length prefix. A received message is built
    // without them, so the message below starts four bytes in and is four bytes shorter.
    request->WriteLengthPrefix();
    MORequestMessage received(request->GetBuffer() + 4, request->GetLength() - 4);
    delete request;
    MOStatusHandle held;
    MOStatus* before = new MOStatus(kMOStatusFramework, 42);
    held.Set(before);
    controller->HandleRequest(received, held);
    // Compares the pointers, so replacing the status by another with the same category and code
    // would fail as well.
    EXPECT_EQ(held.Get(), before);
    EXPECT_EQ(held.Get()->GetCode(), 42);
}

// 300 is 0x12C and the rebuild rate is held in one byte, so the controller ends up with 0x2C,
// which is 44. The request is accepted and not refused for its size.
TEST_F(ServerRequests, Code210PassesTheLowByte)
{
    Open();
    MOStatusHandle status = Send(210, kController, Value(std::uint32_t(300)));
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    std::uint32_t result = 0;
    // Only the presence of the result word is checked; the value that counts is read from the
    // emulator's configuration below.
    EXPECT_TRUE(In().Get(result));
    Config2Record config2;
    const std::vector<std::uint8_t> bytes = wire->Emulator().Config2();
    // The smaller of the two sizes is copied, so neither the emulator's bytes nor the record is
    // overrun if their lengths differ.
    std::memcpy(config2.Data(), bytes.data(), std::min(bytes.size(), Config2Record::Size()));
    EXPECT_EQ(config2.RebuildRate(), 44);
}

TEST_F(ServerRequests, BadBlockTablesWriteTheCountOfTheEntriesThatFollow)
{
    // The write-back table says 150 entries; the table holds 100.
    std::vector<std::uint8_t> table(808, 0);
    // The table is an 8-byte header with the count in its first byte, followed by 8-byte entries:
    // 8 + 100 * 8 = 808 bytes. The count of 150 thus claims 50 entries more than there is room
    // for.
    table[0] = 150;
    for (int i = 0; i < 100; ++i) {
        std::uint8_t* e = &table[8 + 8 * i];
        // The block number takes the low 26 bits and the drive number starts at bit 26; the byte
        // after the word is the number of blocks. The entry for i = 5 must come back as block
        // 1005, drive 2, 3 blocks.
        const std::uint32_t word = std::uint32_t(1000 + i) | (2u << 26);
        std::memcpy(e, &word, 4);
        e[4] = 3;
    }
    // Only the table with index 1 is filled, which is the one code 219 reports. Code 218 reads the
    // other and must answer 0.
    wire->Emulator().SetBadBlockTable(1, table);
    Open();
    struct Case {
        std::uint32_t code;
        std::int32_t count;
    };
    for (const Case c : {Case{218, 0}, Case{219, 100}}) {
        SCOPED_TRACE(c.code);
        MOStatusHandle status = Send(c.code, kController, Nothing());
        ASSERT_TRUE(status.IsEmpty()) << Message(status);
        std::int32_t count = -1;
        // A count of 150 would make the reads below fail at entry 100, and a count that is too low
        // would leave entries behind for ReplyEnds() to find. The count and the entries have to
        // agree exactly.
        ASSERT_TRUE(In().Get(count));
        EXPECT_EQ(count, c.count);
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint32_t block = 0, drive = 0;
            std::int16_t blocks = 0;
            ASSERT_TRUE(In().Get(block).Get(drive).Get(blocks)) << i;
            EXPECT_EQ(block, std::uint32_t(1000 + i));
            EXPECT_EQ(drive, 2u);
            EXPECT_EQ(blocks, 3);
        }
        EXPECT_TRUE(ReplyEnds());
    }
}

// The server runs in the test's own process, so its trace can be caught by capturing standard
// output. Googletest allows one capture at a time, hence each is fetched before the next begins.
TEST_F(ServerRequests, AFailingChannelChangeIsTraced)
{
    Open();
    for (std::uint32_t code : {222u, 223u}) {
        SCOPED_TRACE(code);
        testing::internal::CaptureStdout();
        MOStatusHandle status = Send(code, kController, CharThen(9, 1)); // no channel 9
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(status.HasError());
        EXPECT_NE(out.find("Socket: exception in STR.\n"), std::string::npos) << out;
    }
    // A change that works traces nothing of the kind.
    testing::internal::CaptureStdout();
    MOStatusHandle status = Send(223, kController, CharThen(0, 1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_EQ(out.find("Socket: exception in STR."), std::string::npos);
}

// Follows a creation to all three places where it shows: the address in the reply, the emulator's
// drives and the controller's own list of groups, which must be up to date when the reply arrives.
TEST_F(ServerRequests, CreatingADriveGroupAnswersTheNewLogicalDrive)
{
    Open();
    const std::string a = AddressOf(*controller->FindPhyDevice(0, 2));
    const std::string b = AddressOf(*controller->FindPhyDevice(1, 3));
    // RAID 1 over two ready devices, the whole size, write-through.
    MOStatusHandle status = Send(201, kController, [&](PortableTextOutStream& out) {
        out.Put(std::uint32_t(2));
        WriteString(out, FNCString(a.c_str()));
        WriteString(out, FNCString(b.c_str()));
        out.Put(std::uint32_t(1)).Put(std::uint32_t(0)).Put(std::uint32_t(kWriteModeWriteThrough));
    });
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    FNCString address;
    ASSERT_TRUE(In().GetString(address));
    // rfind with position 0 matches only at the start of the text, so this tests the prefix.
    EXPECT_EQ(Text(address).rfind("CMOSocketLogDriveServer\\", 0), 0u) << Text(address);
    // The address ends in the new drive's number. SetUp made drive 0, so this one is drive 1.
    EXPECT_EQ(Text(address).substr(Text(address).size() - 2), "\\1");
    EXPECT_EQ(wire->Emulator().SystemDriveCount(), 2);
    MOStatusHandle s;
    EXPECT_EQ(controller->GetDriveGroups(s).Entries(), 2u);
}

// Reads both replies field by field to the end. The layout carries no field marks, so one field
// too many or too few shifts all that follows, and the ReplyEnds() checks catch what the single
// reads do not.
TEST_F(ServerRequests, ProposalsAndRaidOptionsHaveTheirShape)
{
    Open();
    MOStatusHandle status = Send(203, kController, Nothing());
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    std::uint32_t proposals = 0;
    ASSERT_TRUE(In().Get(proposals));
    EXPECT_EQ(proposals, 7u);
    int invalid = 0;
    for (std::uint32_t i = 0; i < proposals; ++i) {
        std::uint32_t id = 99;
        std::int32_t valid = 0;
        ASSERT_TRUE(In().Get(id).Get(valid));
        EXPECT_LE(id, 6u);
        // An invalid proposal stops after these two words. Reading a level and a member count here
        // would take the next proposal's id and valid word instead.
        if (valid == 0) {
            ++invalid; // only the id and the valid word
            continue;
        }
        std::uint32_t level = 0, members = 0;
        // A valid proposal goes on with its level and its members. Each member has four words, the
        // last of them the number of addresses that follow.
        ASSERT_TRUE(In().Get(level).Get(members));
        for (std::uint32_t m = 0; m < members; ++m) {
            std::uint32_t first = 0, size = 0, entries = 0;
            std::int32_t kind = 0;
            ASSERT_TRUE(In().Get(first).Get(size).Get(kind).Get(entries));
            for (std::uint32_t e = 0; e < entries; ++e) {
                FNCString address;
                ASSERT_TRUE(In().GetString(address));
                // The kind word tells what the addresses name: physical devices when it is not
                // zero, partitions when it is zero.
                const std::string type = kind ? "CMOSocketPhyDeviceServer\\" : "CMOSocketPartitionServer\\";
                EXPECT_EQ(Text(address).rfind(type, 0), 0u) << Text(address);
            }
        }
    }
    EXPECT_TRUE(ReplyEnds());

    // Both devices are outside drive 0. The reply is a count followed by pairs of level and
    // capacity, and a level that could give no capacity must not be offered.
    status = Send(204, kController, Count(2, {AddressOf(*controller->FindPhyDevice(0, 2)),
                                              AddressOf(*controller->FindPhyDevice(1, 3))}));
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    std::uint32_t options = 0;
    ASSERT_TRUE(In().Get(options));
    EXPECT_GT(options, 0u);
    for (std::uint32_t i = 0; i < options; ++i) {
        std::uint32_t level = 0, capacity = 0;
        ASSERT_TRUE(In().Get(level).Get(capacity));
        EXPECT_GT(capacity, 0u);
    }
    EXPECT_TRUE(ReplyEnds());
}

// The cases form one story and must stay in order, as each starts from the lock the one before
// left. Ann locks, Bob and then Ann are refused, Bob may not unlock, Ann unlocks, and a second
// unlock finds nothing held.
TEST_F(ServerRequests, TheConfigurationLockAnswersOwnerAndFlag)
{
    Open();
    struct Case {
        std::uint32_t code;
        const char* owner;
        std::uint16_t refusal; // 0: none
        const char* detail;    // the refusal's detail
        const char* holder;
        std::int32_t locked;
    };
    const Case cases[] = {
        {216, "ann@alpha", 0, "", "ann@alpha", 1},
        {216, "bob@beta", 0xF003, "ann@alpha", "ann@alpha", 1},  // held by another
        {216, "ann@alpha", 0xF003, "ann@alpha", "ann@alpha", 1}, // held already by the caller
        {217, "bob@beta", 0xF003, "ann@alpha", "ann@alpha", 1},
        {217, "ann@alpha", 0, "", "", 0},
        {217, "ann@alpha", 0xF001, "", "", 0}, // nothing to unlock
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.owner);
        MOStatusHandle status = Send(c.code, kController, Text1(c.owner));
        if (c.refusal) {
            ASSERT_TRUE(status.HasError());
            EXPECT_EQ(status.GetCategory(), 4);
            // The controller's status word and the detail exist only in this class, so the cast
            // also checks that the error keeps its type on the way through the reply. For 0xF003
            // the detail names the present holder.
            auto* error = dynamic_cast<const ControllerCommandError*>(status.Get());
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->GetControllerStatus(), c.refusal);
            EXPECT_EQ(Text(error->GetDetail()), c.detail);
        } else {
            ASSERT_TRUE(status.IsEmpty()) << Message(status);
        }
        MOStatusHandle s;
        // Checked after refusals too, since a refused request must leave both the holder and the
        // flag as they were.
        EXPECT_EQ(Text(controller->GetLockOwner(s)), c.holder);
        EXPECT_EQ(controller->GetConfigLocked(s), c.locked);
        if (c.refusal)
            continue;
        // Code 216 puts a result word in front of the owner and the flag; code 217 starts with the
        // owner at once.
        if (c.code == 216) {
            std::int32_t result = -1;
            ASSERT_TRUE(In().Get(result));
            EXPECT_EQ(result, 1);
        }
        FNCString holder;
        std::int32_t locked = -1;
        ASSERT_TRUE(In().GetString(holder).Get(locked));
        EXPECT_EQ(Text(holder), c.holder);
        EXPECT_EQ(locked, c.locked);
        EXPECT_TRUE(ReplyEnds());
    }
}

// The reply carries the state the device had before the request, in both cases: optimal for the
// change that is not allowed, ready for the one that goes through. The new state is seen only in
// the emulator, which uses its own numbers.
TEST_F(ServerRequests, DeviceStateChangesReachTheController)
{
    Open();
    struct Case {
        int channel, target;
        std::uint32_t requested;
        std::uint32_t answered;
        std::uint8_t controllerState;
    };
    const Case cases[] = {
        {0, 0, DeviceReady, DeviceOptimal, 3},   // not allowed from optimal: nothing sent
        {1, 3, DeviceHotSpare, DeviceReady, 0x10}, // ready -> spare
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + "," + std::to_string(c.target));
        wire->Emulator().ClearCommands();
        delete reply;
        // Built by hand because the cases pick devices by channel and target, which Target cannot
        // express.
        reply = wire->Request(*controller->FindPhyDevice(c.channel, c.target), 226);
        reply->GetOutStream()->Put(c.requested);
        MOStatusHandle status;
        ASSERT_TRUE(wire->Exchange(*socket, reply, status));
        ASSERT_TRUE(status.IsEmpty()) << Message(status);
        std::uint32_t answered = 0;
        ASSERT_TRUE(In().Get(answered));
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(wire->Emulator().DeviceState(c.channel, c.target), c.controllerState);
        // An answer of DeviceOptimal marks the case that is not allowed, where no command may go
        // out; the other must send exactly one.
        EXPECT_EQ(wire->Emulator().CountOf(kCmdStartDevice), c.answered == DeviceOptimal ? 0u : 1u);
    }
    // 225 on a device that is not rebuilding: 0, nothing sent.
    wire->Emulator().ClearCommands();
    MOStatusHandle status = Send(225, kDevice, Nothing());
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    std::int32_t result = -1;
    ASSERT_TRUE(In().Get(result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(wire->Emulator().CountOf(kCmdControlRebuild), 0u);
}

// Checks the shape of the answers more than their values: one word for each code that succeeds,
// none after an error. Only code 230 has its value fixed.
TEST_F(ServerRequests, LogicalDriveCodesAnswerTheirValues)
{
    // Planted before Open(), so the statistics are there from the moment the controller is opened.
    wire->Emulator().AddStatistics(0, {10, 20, 30, 40, 50}, 0);
    Open();
    MOStatusHandle s;
    struct Case {
        std::uint32_t code;
        Body body;
        bool mayFail; // the controller may refuse it in the drive's state
    };
    const Case cases[] = {
        {227, Nothing(), true},  {228, Nothing(), true},  {229, Nothing(), false}, {230, Nothing(), false},
        {236, Nothing(), false}, {237, Nothing(), false}, {238, Nothing(), false}, {239, Nothing(), false},
        {240, Nothing(), false}, {235, Value(std::uint32_t(2)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        MOStatusHandle status = Send(c.code, kDrive, c.body);
        if (status.HasError()) {
            EXPECT_TRUE(c.mayFail) << Message(status);
        } else if (c.code == 230) {
            std::int32_t v = -1;
            ASSERT_TRUE(In().Get(v));
            EXPECT_EQ(v, 0); // always 0
        } else {
            std::uint32_t v = 0;
            ASSERT_TRUE(In().Get(v));
        }
        EXPECT_TRUE(ReplyEnds());
    }
    // A code outside the drive's range is not answered by it.
    MOStatusHandle status = Send(226, kDrive, Value(std::uint32_t(3)));
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_TRUE(ReplyEnds());
}

// ---------------------------------------------------------------------------
// Malformed bodies

// A raw connection that sends one frame and reads one reply.
class RawClient {
public:
    // Speaks to the socket directly, so a frame goes out exactly as the test built it, with no
    // login answer added.
    explicit RawClient(std::uint32_t port) : port_(port) { Open(); }
    ~RawClient() { Close(); }

    // 1: a reply frame of kind 2 came; 0: the connection was closed (it is
    // opened again); -1: neither within the time.
    int Exchange(const std::string& frame)
    {
        // The reconnect after an earlier exchange may have failed and left no socket, so each
        // exchange tries again.
        if (fd_ < 0)
            Open();
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the whole test program. A failed or partial send is reported as a closed
        // connection.
        if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
            Reopen();
            return 0;
        }
        unsigned char length[4];
        const int got = ReceiveAll(length, 4);
        if (got <= 0) {
            // Reopened after a time-out as well: a reply that came late on the old connection
            // would otherwise be taken for the answer to the next frame.
            Reopen();
            return got == 0 ? 0 : -1;
        }
        // The length is little-endian, so 2C 01 00 00 is 300. The top byte is widened to unsigned
        // before the shift, since a value of 0x80 or more shifted by 24 does not fit an int.
        const std::uint32_t n = length[0] | (length[1] << 8) | (length[2] << 16) | (std::uint32_t(length[3]) << 24);
        std::string body(n, '\0');
        // Once a length has come its body is owed, so even an orderly close at this point counts
        // as -1 and not as 0.
        if (ReceiveAll(body.data(), n) <= 0) {
            Reopen();
            return -1;
        }
        MORequestMessage reply(body.data(), body.size());
        return reply.HeaderIsValid() && reply.GetKind() == kMOMessageReply ? 1 : -1;
    }

private:
    void Open()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Bounds each recv to ten seconds, so a server that never answers makes the test fail
        // instead of hang.
        timeval timeout{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        // A failed connect leaves fd_ at -1, the mark Exchange() looks for.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            Close();
    }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Resetting the descriptor makes a second Close() harmless; otherwise it could close a
        // descriptor that has since been given to someone else.
        fd_ = -1;
    }
    void Reopen()
    {
        Close();
        Open();
    }
    // 1 when all came, 0 when the peer closed, -1 on error or time-out.
    int ReceiveAll(void* buffer, std::size_t n)
    {
        // A stream socket may deliver fewer bytes than asked for, so the loop goes on until all n
        // are in. With n = 0 it returns 1 without touching the socket.
        auto* p = static_cast<char*>(buffer);
        while (n > 0) {
            const ssize_t r = ::recv(fd_, p, n, 0);
            if (r == 0)
                return 0;
            if (r < 0)
                return -1;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return 1;
    }

    std::uint32_t port_;
    int fd_ = -1;
};

// Puts the length in front, little-endian and without counting its own four bytes: a body of 300
// bytes starts with 2C 01 00 00. The braces make a string from the list of characters, so zero
// bytes are kept.
std::string Framed(const std::string& body)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + body;
}

// A body of values that the portable stream would write, chosen at random:
// numbers of every size and sign, strings (some longer than an address may
// be), characters and raw bytes.
std::string RandomValues(std::mt19937& random, const std::vector<std::string>& addresses)
{
    MOOutBuffer buffer;
    PortableTextOutStream out(&buffer);
    // Zero values are possible, which gives a request with no arguments at all.
    const int values = std::uniform_int_distribution<int>(0, 12)(random);
    for (int i = 0; i < values; ++i) {
        switch (random() % 7) {
        case 0:
            // Numbers up to 399 fall on both sides of the 256 limit for counts, so some are taken
            // as a list length and others refused at once.
            out.Put(static_cast<std::uint32_t>(random() % 400));
            break;
        case 1:
            out.Put(static_cast<std::uint32_t>(random()));
            break;
        case 2:
            out.Put(-static_cast<std::int32_t>(random() % 1000));
            break;
        case 3:
            // Addresses that exist let some requests get past the lookup and on to the later
            // checks.
            WriteString(out, FNCString(addresses[random() % addresses.size()].c_str()));
            break;
        case 4:
            // Up to 1999 letters, so about half of these strings reach the 1024 characters at
            // which an address is refused.
            WriteString(out, FNCString(std::string(random() % 2000, 'a' + char(random() % 26)).c_str()));
            break;
        case 5:
            out.PutChar(static_cast<char>(random()));
            break;
        default: {
            std::string bytes(random() % 40, '\0');
            for (char& c : bytes)
                c = static_cast<char>(random());
            // The raw bytes go to the buffer behind the stream's back. Flushing first keeps the
            // values already put ahead of them.
            out.Flush();
            buffer.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        }
    }
    out.Flush();
    // Built with an explicit size because the bytes may include zeros.
    return std::string(buffer.Data(), buffer.Size());
}

TEST_F(ServerRequests, ThousandsOfMalformedBodiesAreAnsweredAndChangeNothing)
{
    Open();
    MOStatusHandle s;
    // Five addresses of real objects and two that only look like addresses.
    std::vector<std::string> addresses = {AddressOf(*controller), AddressOf(Object(kDevice)),
                                          AddressOf(Object(kFreeDevice)), AddressOf(Object(kDrive)),
                                          AddressOf(Object(kPartition)), "CMOSocketPhyDeviceServer\\x\\y", "\\\\\\"};
    const std::vector<std::uint8_t> config = wire->Emulator().Configuration();
    const std::vector<std::uint8_t> config2 = wire->Emulator().Config2();
    const FNSize groups = controller->GetDriveGroups(s).Entries();
    const FNSize devices = controller->GetPhyDevices(s).Entries();
    // Drops the commands of the opening and of the lookups above, so WroteAnything() at the end
    // covers the random requests alone.
    wire->Emulator().ClearCommands();

    // A fixed seed repeats the same bodies on each run, so the code and number in a failure
    // message lead back to the same request.
    std::mt19937 random(20261212);
    // A connection of its own. The server may close it on a bad body, while `socket` stays open
    // for the last request of the test.
    RawClient client(wire->Server().GetPort());
    int answered = 0;
    int closed = 0;
    for (std::uint32_t code = 201; code <= 240; ++code) {
        // Sends each code to the kind of object that handles it: up to 224 the controller, 225 and
        // 226 the device, the rest the drive. Otherwise the body would not reach the handler it is
        // meant for.
        const Target target = code <= 224 ? kController : code <= 226 ? kFreeDevice : kDrive;
        MORequestMessage header(wire->AgentAddress(), *Object(target).GetAddress(), code);
        // The header is a genuine one, taken without its length prefix because Framed() adds a new
        // one for the whole. Only what follows the header is random.
        const std::string head(header.GetBuffer() + 4, header.GetLength() - 4);
        for (int i = 0; i < 100; ++i) {
            std::string values = RandomValues(random, addresses);
            // Every fourth body is cut. The new size is drawn below the old one, so at least one
            // byte is lost; an empty body is left out because the remainder by zero is undefined.
            if (i % 4 == 0 && !values.empty())
                values.resize(random() % values.size()); // cut anywhere
            const int result = client.Exchange(Framed(head + values));
            // Both an answer and a closed connection are accepted. Only silence or a broken reply
            // stops the run.
            ASSERT_GE(result, 0) << code << " #" << i;
            (result == 1 ? answered : closed)++;
        }
    }
    // 40 codes with 100 bodies each. The next check allows fewer than 1000 of them to end in a
    // closed connection, so closing cannot become the usual answer to a bad body.
    EXPECT_EQ(answered + closed, 4000);
    EXPECT_GT(answered, 3000);
    EXPECT_FALSE(WroteAnything());
    EXPECT_EQ(wire->Emulator().Configuration(), config);
    EXPECT_EQ(wire->Emulator().Config2(), config2);
    EXPECT_EQ(controller->GetDriveGroups(s).Entries(), groups);
    EXPECT_EQ(controller->GetPhyDevices(s).Entries(), devices);
    EXPECT_EQ(controller->GetConfigLocked(s), 0);
    // The agent still answers.
    MOStatusHandle status = Send(221, kController, Nothing());
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
}

} // namespace
