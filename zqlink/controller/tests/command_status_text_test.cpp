/*
 * Checks how a failed controller command is put into words and carried as a status. One large
 * table drives both the text function and the error object made from the same values, which is
 * also sent through the portable text stream and back. The other tests fix the order of fields in
 * that stream, the result of reading a cut-off record, the way a command outcome becomes a status,
 * and the test for one given controller status.
 */
#include "zqlink/controller/CommandStatusText.h"

#include "foundation/PortableStream.h"
#include "zqlink/controller/ControllerCommandError.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Writes the error into a status handle's record and reads it back.
MOStatusHandle RoundTrip(MOStatus* error)
{
    // The error passes into a handle here, and the table test does not use its pointer after this
    // call.
    MOStatusHandle h(error);
    std::ostringstream os;
    PortableTextOutStream out(os);
    h.Write(out);
    // Flushed before os.str() is read, so that nothing still held by the output stream is missing
    // from the copy.
    out.Flush();
    std::istringstream is(os.str());
    PortableTextInStream in(is);
    // Starts empty, so whatever it holds on return was built from the text alone. The callers use
    // dynamic_cast on it to check that the concrete type came back too.
    MOStatusHandle back;
    back.Read(in);
    return back;
}

} // namespace

// Each row gives an opcode, a controller status and a detail, with the exact text expected. The
// comparison is literal, down to spelling and the space before some line ends, so any change of
// wording in the texts has to be made here as well. Mind the argument order: ControllerCommandText
// takes the opcode first, NewControllerCommandError the status.
TEST(CommandStatusText, Table)
{
    struct Case {
        std::uint32_t opcode;
        std::uint16_t status;
        const char* detail;
        const char* text;
    };
    // The opcode picks the set of texts and the status the text within it, so status 2 means
    // something different for 02, 04 and 16. Some opcodes fall back to "unknown status" with the
    // number in decimal: 0x105 appears as 261. Others give an empty text. The F0xx refusals are
    // looked up under opcode 0, and some insert the detail. Opcode 16 shares F010 with them but
    // not F003, which comes out as unknown status 61443.
    const Case cases[] = {
        // The system's own refusals.
        {0, 0xF001, "", "Configuration not locked. \n"},
        {0, 0xF002, "ops@hostA", "Configuration lock being broken by ops@hostA. \n"},
        {0, 0xF003, "ops@hostA", "Configuration already locked by ops@hostA. \n"},
        {0, 0xF006, "", "Add Virtual Disk failed : Maximum disks exceeded. \n"},
        {0, 0xF007, "", "Add Virtual Disk failed : Cannot create disk of size 0. \n"},
        {0, 0xF008, "", "Add Virtual Disk failed : Physical Device(s) optimal.\n"},
        {0, 0xF009, "", "Add Virtual Disk failed : Spanning not supported. \n"},
        {0, 0xF00A, "", "Add Virtual Disk failed : Requested size exceeds maximum possible.\n"},
        {0, 0xF00B, "", "Add Virtual Disk failed : Associated Object(s) invalid.\n"},
        {0, 0xF010, "", "Rebuild cannot be started on a device that is not a member of a redundant logical drive.\n"},
        {0x16, 0xF010, "", "Rebuild cannot be started on a device that is not a member of a redundant logical drive.\n"},
        {0, 0xF020, "", "Firmware version not supported.\n"},
        {0, 0xF030, "scsi2", "Subsystem Restart Needed : scsi2"},
        {0, 0xF040, "FM off", "Unsupported Subsystem detected : FM off"},
        {0, 0xF004, "", ""},
        {0, 7, "", ""},
        // Sector writes.
        {0x03, 1, "", "Irrecoverable error on one or more blocks specified.\n"},
        {0x02, 2, "", "System drive does not exist. \n"},
        {0x03, 0x105, "", "Attempt to read beyond end of syetm drive.\n"},
        {0x03, 9, "", ""},
        // Pass-through.
        {0x04, 2, "", "Check condition received \n"},
        {0x04, 8, "", "Device busy \n"},
        {0x04, 0x0E, "", "Device does not respond (selection timeout) or command terminated abnormally \n"},
        {0x04, 0x0F, "", "Device does not respond (selection timeout) or command terminated abnormally \n"},
        {0x04, 0x105, "", "Invalid address \n"},
        {0x04, 3, "", "Command returned unknown status 3 \n"},
        // Default text only.
        {0x05, 7, "", "Command returned unknown status 7 \n"},
        {0x06, 2, "", "Command returned unknown status 2 \n"},
        {0x0B, 0x105, "", "Command returned unknown status 261 \n"},
        {0x14, 1, "", "Command returned unknown status 1 \n"},
        {0x17, 1, "", "Command returned unknown status 1 \n"},
        {0x19, 1, "", "Command returned unknown status 1 \n"},
        {0x1C, 1, "", "Command returned unknown status 1 \n"},
        {0x39, 1, "", "Command returned unknown status 1 \n"},
        {0x3C, 2, "", "Command returned unknown status 2 \n"},
        {0x05, 0x0100, "", "Command returned unknown status 256 \n"},
        // Configuration reads.
        {0x07, 2, "", "Config2 Checksum error; default transferred. \n"},
        {0x38, 0x105, "", "Warning: NVRAM and EEPROM configurations to not match!!\n"},
        {0x07, 0x106, "", "RAM config does not match; RAM config transferred!\n"},
        {0x38, 4, "", "Command returned unknown status 4 \n"},
        // Rebuild status and device list.
        {0x0C, 0x105, "", ""},
        {0x0C, 2, "", "Command returned unknown status 2 \n"},
        {0x0E, 2, "", ""},
        {0x0E, 3, "", "Command returned unknown status 3 \n"},
        // Consistency checks.
        {0x0F, 2, "", "One or more SCSI disks on which the given system drive is dependant is DEAD \n"},
        {0x1E, 3, "", "Some inconsistent blocks were found. \n"},
        {0x1E, 0x105, "", "Invalid system drive or an attempt to check a non-redundant system drive. \n"},
        {0x0F, 0x106, "", "A rebuild or parity check already in progress \n"},
        {0x1E, 5, "", "Command returned unknown status 5 \n"},
        // Device start.
        {0x10, 2, "", "Device not ready or not responding properly \n"},
        {0x10, 0x102, "", "No device at address specified \n"},
        {0x10, 0x105, "", "Invalid address \n"},
        {0x10, 0x106, "", "Channel busy, cannot start device now \n"},
        {0x10, 1, "", "Command returned unknown status 1 \n"},
        // Channels.
        {0x12, 2, "", "Channel is not stopped. \n"},
        {0x12, 0x105, "", "Invalid address. Channel number > max supported channels\n"},
        {0x13, 0x105, "", "Invalid address. Channel number > max supported channels\n"},
        {0x13, 0x106, "", "Channel busy; cannot be stopped now. \n"},
        {0x13, 2, "", "Command returned unknown status 2 \n"},
        // Rebuild start.
        {0x16, 2, "", "Attempt to rebuild on an on-line disk.\n"},
        {0x16, 4, "", "New disk failed during rebuild. \n"},
        {0x16, 0x105, "", "Invalid Address \n"},
        {0x16, 0x106, "", "A rebuild or parity check already in progress \n"},
        {0x16, 0xF003, "x", "Command returned unknown status 61443 \n"},
        // Configuration update.
        {0x18, 2, "", "EEPROM not configured!\n"},
        {0x18, 0x105, "", "NVRAM not configured!\n"},
        {0x18, 0x106, "", "State changed since last readconfig!\n"},
        {0x18, 3, "", "Command returned unknown status 3 \n"},
        // Rebuild progress and initialisation.
        {0x27, 0x104, "", "Command not supported \n"},
        {0x27, 0x105, "", ""},
        {0x27, 2, "", "Command returned unknown status 2 \n"},
        {0x28, 0x105, "", "System drive does not exist or is offline. \n"},
        {0x28, 0x106, "", "Initialization already in progress on drive. \n"},
        {0x28, 2, "", ""},
        // CONFIG2 read.
        {0x3D, 2, "", "Checksum error; configuration not transferred...\n"},
        {0x3D, 3, "", "Command returned unknown status 3 \n"},
        // Opcodes without texts.
        {0x1F, 2, "", ""},
        {0x72, 0x105, "", ""},
        {0x3E, 1, "", ""},
        {0x08, 2, "", ""},
        {0x15, 2, "", ""},
        {0x05, 0, "", ""},
    };
    for (const auto& c : cases) {
        // The rows have no names, so a failure is identified by its pair. std::hex stays in force
        // for the status as well.
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << c.opcode << " status 0x" << c.status);
        EXPECT_EQ(ControllerCommandText(c.opcode, c.status, c.detail), c.text);
        // Status 0 means success: the text must be empty, and no error is made from it.
        if (c.status == 0)
            continue;

        // The error made from the pair carries the same text, and keeps it on the wire.
        ControllerCommandError* error = NewControllerCommandError(c.status, c.opcode, c.detail);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error->GetCommandText().Data()), c.text);
        // Category, code and message are the same for every command error. What sets one apart is
        // its controller status, opcode, text and detail.
        EXPECT_EQ(error->GetCategory(), 4);
        EXPECT_EQ(error->GetCode(), 0);
        EXPECT_EQ(error->GetMessage(), "Managed Object error: 0");
        EXPECT_TRUE(error->IsCommandError());
        MOStatusHandle back = RoundTrip(error);
        // A plain MOStatus with the right category would not do: the reader has to recreate the
        // derived type, or the fields below would be lost.
        auto* restored = dynamic_cast<ControllerCommandError*>(back.Get());
        ASSERT_NE(restored, nullptr);
        EXPECT_EQ(restored->GetCategory(), 4);
        EXPECT_EQ(restored->GetMessage(), "Managed Object error: 0");
        EXPECT_EQ(restored->GetControllerStatus(), c.status);
        EXPECT_EQ(restored->GetOpcode(), c.opcode);
        EXPECT_EQ(std::string(restored->GetCommandText().Data()), c.text);
        // The detail is kept even when the text does not use it. In the row for opcode 16 with
        // F003 the text names just the number, yet "x" must come back.
        EXPECT_EQ(std::string(restored->GetDetail().Data()), c.detail);
    }
}

TEST(ControllerCommandError, StreamFormOrder)
{
    // The arguments are category, code, message, controller status, opcode and detail. The message
    // is left empty on purpose of the check below, which expects the standard "Managed Object
    // error: 0" in its place.
    ControllerCommandError e(4, 0, FNCString(), 0xF003, 0, "ops");
    std::ostringstream os;
    PortableTextOutStream out(os);
    e.Save(out);
    out.Flush();
    std::istringstream is(os.str());
    PortableTextInStream in(is);
    // The start values differ from the expected ones: code and opcode should be read as 0 and so
    // begin at 9, while category and status begin at 0. A read that stores nothing is therefore
    // noticed.
    std::uint32_t category = 0, code = 9, opcode = 9;
    std::uint16_t status = 0;
    FNCString message, text, detail;
    // The reads must follow the stored order: category, code, message, controller status, opcode,
    // text, detail. The format is sequential, so moving a field in Save would shift everything
    // behind it and break readers of the old order.
    in.Get(category).Get(code);
    ReadString(in, message);
    in.Get(status).Get(opcode);
    ReadString(in, text);
    ReadString(in, detail);
    // Tested once after the last read, to show that the record held every field; the values are
    // compared only then.
    ASSERT_TRUE(in.Good());
    EXPECT_EQ(category, 4u);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(message, "Managed Object error: 0");
    EXPECT_EQ(status, 0xF003);
    EXPECT_EQ(opcode, 0u);
    EXPECT_EQ(text, "Configuration already locked by ops. \n");
    EXPECT_EQ(detail, "ops");
}

TEST(ControllerCommandError, TruncatedRecordIsAProtocolError)
{
    MOStatusHandle h(NewControllerCommandError(2, 0x16));
    std::ostringstream os;
    PortableTextOutStream out(os);
    h.Write(out);
    out.Flush();
    std::string text = os.str();
    // Takes six characters off the end, where the command text and the detail are stored, so the
    // fields at the front are still whole and reading fails late in the record.
    text.resize(text.size() - 6);
    std::istringstream is(text);
    PortableTextInStream in(is);
    MOStatusHandle back;
    back.Read(in);
    // The failure shows up as a status of category 8 in the handle, not as an empty handle or a
    // half-filled command error.
    EXPECT_EQ(back.GetCategory(), 8);
}

TEST(ControllerCommandError, ReportingAnOutcome)
{
    struct Case {
        const char* name;
        CommandOutcome outcome;
        int category; // of what the handle holds afterwards; 1: nothing
        int code;
        const char* message;
    };
    // The outcomes are built by copying, so all four carry opcode 05. "both" starts from the
    // failed call and adds controller status 2, which gives it two problems to report at once.
    CommandOutcome ok;
    ok.opcode = 0x05;
    CommandOutcome failed = ok;
    failed.callFailed = true;
    failed.lastError = 31;
    failed.callMessage = "IOCTL_SCSI_MINIPORT Failed - 31\n";
    CommandOutcome refused = ok;
    refused.controllerStatus = 0x0100;
    CommandOutcome both = failed;
    both.controllerStatus = 2;
    const Case cases[] = {
        {"status 0", ok, 1, 0, ""},
        {"failed call", failed, 6, 31, "IOCTL_SCSI_MINIPORT Failed - 31\n"},
        {"controller status", refused, 4, 0, "Managed Object error: 0"},
        {"both: the command error comes last", both, 4, 0, "Managed Object error: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MOStatusHandle h;
        ReportCommandOutcome(c.outcome, h);
        EXPECT_EQ(h.GetCategory(), c.category);
        // The successful case leaves the handle empty, although GetCategory still answers 1, so
        // there is no object whose code and message could be compared.
        if (h.Get()) {
            EXPECT_EQ(h.Get()->GetCode(), c.code);
            EXPECT_EQ(std::string(h.Get()->GetMessage().Data()), c.message);
        }
    }
    // Filled beforehand with another status, to show that success does not clear what the handle
    // already holds.
    MOStatusHandle held(new MOStatus(7));
    ReportCommandOutcome(ok, held);
    EXPECT_EQ(held.GetCategory(), 7) << "a command that went through leaves the handle as it was";
    MOStatusHandle h;
    // 0x0100 has no text of its own under opcode 05, so the default text shows it in decimal as
    // 256.
    ReportCommandOutcome(refused, h);
    auto* e = dynamic_cast<ControllerCommandError*>(h.Get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetControllerStatus(), 0x0100);
    EXPECT_EQ(e->GetOpcode(), 0x05u);
    EXPECT_EQ(std::string(e->GetCommandText().Data()), "Command returned unknown status 256 \n");
}

// Statuses of other categories may answer the type test true too (the socket
// statuses do): only a command error of category 4 is taken for one.
TEST(ControllerCommandError, TheStatusTestLooksAtTheCategoryFirst)
{
    // Says it is a command error whatever its category, so a check that trusted this answer alone
    // would go wrong on it.
    class OtherTrue : public MOStatus {
    public:
        using MOStatus::MOStatus;
        bool IsCommandError() const override { return true; }
    };
    struct Case {
        MOStatus* status;
        bool matches;
    };
    // The rows try, in turn, an empty handle, a true match, a command error with a different
    // status, a plain status whose code happens to be 0x105, and a socket status that claims to be
    // a command error. The code of a plain status must not be taken for a controller status.
    const Case cases[] = {
        {nullptr, false},
        {NewControllerCommandError(0x105, 0x07), true},
        {NewControllerCommandError(0x104, 0x07), false},
        {new MOStatus(kMOStatusManagedObject, 0x105), false},
        {new OtherTrue(kMOStatusSocket, 0x105), false},
    };
    for (const Case& c : cases) {
        // The handle lives to the end of the loop body, so the pointer in the row can still be
        // read for the failure message. That message allows for the null of the first row.
        const MOStatusHandle h(c.status);
        EXPECT_EQ(IsCommandErrorWithStatus(h, 0x105), c.matches) << (c.status ? c.status->GetCategory() : 0);
    }
}
