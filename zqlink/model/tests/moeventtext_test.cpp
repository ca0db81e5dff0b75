/*
 * Checks the texts, severities and other outputs that ControllerEventText gives for an event code
 * and the object it concerns. Each test builds a Tree fixture, several fill it through Prepare,
 * and Translate calls the function with outputs preset to recognisable values, so that a written
 * output can be told from an untouched one. The cases cover codes with and without texts, objects
 * of the wrong kind, broken owner chains, an invalid device and local time.
 */
#include "zqlink/model/MOEventText.h"

#include "zqlink/model/tests/support/ModelFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace motest;

namespace {

// Local time of these tests: a rule zone, set before anything reads the zone.
const bool kZoneSet = (setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1), true);

// The starting values are ones that no case in the table expects: severities there are 0 to 2, so
// -7 means untouched, and message starts null so that IsNull shows nothing was stored.
struct Outputs {
    FNCString date = "d", time = "t", source = "s", location = "l", category = "c", message;
    std::int32_t severity = -7;
};

// The default bytes differ from one another so that a text shows which one it used: 4 is the shelf
// or the channel, 6 the target and 7 the virtual disk, as in the expectations for 0x101, 0x10D and
// 0x10B.
Outputs Translate(CMOObject* object, std::int32_t code, std::uint8_t b1 = 4, std::uint8_t b2 = 6, std::uint8_t b3 = 7)
{
    Outputs o;
    ControllerEventText(object, code, b1, b2, b3, o.date, o.time, o.source, o.location, o.category, o.severity,
                        o.message);
    return o;
}

// Device at channel 1, target 3 with error counts hard 11, soft 12, parity 13,
// miscellaneous 14; virtual disk 2 named "VD 2"; controller K with parity
// count 5, under agent "alpha".
void Prepare(Tree& t)
{
    // The four counts are distinct, so a message that picked the wrong counter fails; channel 1
    // and target 3 likewise differ from the event bytes 4 and 6.
    t.dev1.channel_ = 1;
    t.dev1.target_ = 3;
    t.dev1.hardErrors_ = 11;
    t.dev1.softErrors_ = 12;
    t.dev1.parityErrors_ = 13;
    t.dev1.miscErrors_ = 14;
    t.drive.number_ = 2;
    t.drive.name_ = "VD 2";
    t.controller.parityErrorCount_ = 5;
}

std::string Str(const FNCString& s) { return std::string(s.Data(), s.Length()); }

} // namespace

TEST(MOEventText, AllSixtyCodes)
{
    ASSERT_TRUE(kZoneSet);
    struct Case {
        std::int32_t code;
        std::int32_t severity;
        const char* message;
    };
    // Rows are in three blocks by object: 0x1 to 0x17 for the device, 0x80 to 0x94 for the virtual
    // disk, 0x100 upward for the controller. The runs of spaces and the line breaks belong to the
    // expected text, so a change of padding fails the test.
    const Case cases[] = {
        {0x1, 0, "[Controller K] Device at     channel 1: target 3 became OPTIMAL. "},
        {0x2, 0, "[Controller K] Device at     channel 1: target 3 became HOTSPARE. "},
        {0x3, 2, "[Controller K] Device at     channel 1: target 3 FAILED. "},
        {0x4, 2, "[Controller K] Device at     channel 1: target 3 was REMOVED. "},
        {0x5, 0, "[Controller K] Device at     channel 1: target 3 became READY. "},
        {0x6, 0, "[Controller K] Device at     channel 1: target 3 had 14 MISCELLANEOUS errors (Information). "},
        {0x7, 1, "[Controller K] Device at     channel 1: target 3 had 14 MISCELLANEOUS errors (Warning). "},
        {0x8, 2, "[Controller K] Device at     channel 1: target 3 had 14 MISCELLANEOUS errors (Alarm). "},
        {0x9, 0, "[Controller K] Device at     channel 1: target 3 had 12 SOFT errors (Information). "},
        {0xA, 1, "[Controller K] Device at     channel 1: target 3 had 12 SOFT errors (Warning). "},
        {0xB, 2, "[Controller K] Device at     channel 1: target 3 had 12 SOFT errors (Alarm). "},
        {0xC, 2, "[Controller K] Device at     channel 1: target 3 had 11 HARD error(s). "},
        {0xD, 0, "[Controller K] Device at     channel 1: target 3 had 13 PARITY errors (Information). "},
        {0xE, 1, "[Controller K] Device at     channel 1: target 3 had 13 PARITY errors (Warning). "},
        {0xF, 2, "[Controller K] Device at     channel 1: target 3 had 13 PARITY errors (Alarm). "},
        {0x10, 0, "[Controller K] AUTOMATIC REBUILD started on device at     channel 1: target 3. "},
        {0x11, 0, "[Controller K] REBUILD started on device at     channel 1: target 3. "},
        {0x12, 1, "[Controller K] Rebuild on device at     channel 1: target 3 was terminated. "},
        {0x13, 0, "[Controller K] Rebuild on device at     channel 1: target 3 completed successfully. "},
        {0x14, 2, "[Controller K] Rebuild on device at     channel 1: target 3 completed with errors. "},
        {0x15, 2, "[Controller K] New device failed. Rebuild on device at     channel 1: target 3 stopped. "},
        {0x16, 2, "[Controller K] Virtual disk failed. Rebuild on device at     channel 1: target 3 stopped. "},
        {0x17, 2, "[Controller K] Rebuild on device at     channel 1: target 3 stopped. Reason unknown. "},
        {0x80, 2, "[Controller K] Virtual disk 2 is DEAD. "},
        {0x81, 0, "[Controller K] Virtual disk 2 is OPTIMAL. "},
        {0x82, 2, "[Controller K] Virtual disk 2 is DEGRADED. "},
        {0x83, 0, "[Controller K] Virtual disk 2 is INITIALIZING. "},
        {0x84, 0, "[Controller K] PARITY CHECK started on Virtual disk 2. "},
        {0x85, 1, "[Controller K] Parity check on Virtual disk 2 was TERMINATED. "},
        {0x86, 0, "[Controller K] Parity check on Virtual disk 2 completed successfully. "},
        {0x87, 2, "[Controller K] Parity check on Virtual disk 2 completed with errors. "},
        {0x88, 2, "[Controller K] Parity check on Virtual disk 2 failed as one of the physical disks failed.\n  Bad data blocks may be present on the virtual disk."},
        {0x89, 2, "[Controller K] Parity check on Virtual disk 2 failed as the Virtual disk failed. "},
        {0x8A, 2, "[Controller K] Parity check on Virtual disk 2 failed. \n Bad data blocks may be present on the virtual disk.\n "},
        {0x8B, 0, "[Controller K] REBUILD started on Virtual disk 2. "},
        {0x8C, 0, "[Controller K] REBUILD on Virtual disk 2 completed successfully. "},
        {0x8D, 2, "[Controller K] REBUILD on Virtual disk 2 failed. "},
        {0x8E, 0, "[Controller K] INITIALIZATION started on Virtual disk 2. "},
        {0x8F, 0, "[Controller K] INITIALIZATION on Virtual disk 2 completed successfully. "},
        {0x90, 1, "[Controller K] INITIALIZATION on Virtual disk 2 was terminated. "},
        {0x91, 2, "[Controller K] INITIALIZATION on Virtual disk 2 failed. "},
        {0x92, 0, "[Controller K] Virtual disk 2 has 0 MBytes used space. "},
        {0x93, 1, "[Controller K] Virtual disk 2 becoming full, 0 MBytes used space. "},
        {0x94, 2, "[Controller K] Virtual disk 2 full, 0 MBytes used space. "},
        {0x100, 2, "[Controller K] An error occured on shelf 4. "},
        {0x101, 2, "[Controller K] Shelf 4 has failed. "},
        {0x102, 2, "[Controller K] A cache writeback error occurred. "},
        {0x103, 0, "Controller K had 5 PARITY errors (Information). "},
        {0x104, 1, "Controller K had 5 PARITY errors (Warning). "},
        {0x105, 2, "Controller K had 5 PARITY errors (Alarm). "},
        {0x106, 0, "[Controller K] State change table count 0. (Information)"},
        {0x107, 1, "[Controller K] State change table becoming full - 0 entries. (Warning)"},
        {0x108, 2, "[Controller K] State change table full - 0 entries. (Alarm)"},
        {0x109, 2, "[Controller K] Controller not responding. "},
        {0x10A, 0, "[Controller K] Failed to start rebuild on     channel 0: target 0. "},
        {0x10B, 0, "[Controller K] Virtual disk 7 added. "},
        {0x10C, 0, "[Controller K] Virtual disk 7 deleted. "},
        {0x10D, 0, "[Controller K] Ready physical device at     channel 4: target 6 was removed. "},
        {0x110, 0, "[Controller K] The error on shelf 4 has been corrected. "},
        {0x111, 0, "[Controller K] Shelf 4 has gone from failed to good. "},
    };
    Tree t;
    Prepare(t);
    int count = 0;
    for (const Case& c : cases) {
        // Adds the code to a failure report in decimal: a mismatch at 0x88 is traced as 136.
        SCOPED_TRACE(c.code);
        ++count;
        // Picks the kind of object that the code is about; 23 is 0x17, the last device code. The
        // casts give the branches of the conditional one common type.
        CMOObject* object = c.code <= 23 ? static_cast<CMOObject*>(&t.dev1)
                            : c.code <= 0x94 ? static_cast<CMOObject*>(&t.drive)
                                             : static_cast<CMOObject*>(&t.controller);
        const Outputs o = Translate(object, c.code);
        EXPECT_EQ(o.severity, c.severity);
        EXPECT_EQ(Str(o.message), c.message);
        EXPECT_EQ(Str(o.source), "alpha");
        if (c.code <= 23) {
            EXPECT_EQ(Str(o.location), "    channel1:Target3");
            EXPECT_EQ(Str(o.category), "Physical Device     event");
        } else if (c.code <= 0x94) {
            EXPECT_EQ(Str(o.location), "VD 2");
            EXPECT_EQ(Str(o.category), "Virtual disk     event");
        } else {
            EXPECT_EQ(Str(o.location), "K");
            EXPECT_EQ(Str(o.category), "Controller     event");
        }
        EXPECT_EQ(Str(o.date), c.code < 0x100 ? "01-02-2026" : "12-12-2026");
    }
    // 23 device, 21 virtual disk and 16 controller rows make 60; a row dropped or added by mistake
    // fails here.
    EXPECT_EQ(count, 60);
    // The longest text comes out whole.
    EXPECT_GT(Translate(&t.drive, 0x88).message.Length(), 128u);
}

TEST(MOEventText, UsedSpaceEventsTellTheMegabytesInUse)
{
    Tree t;
    Prepare(t);
    // A megabyte is 2048 sectors of 512 bytes. 6400 * 2048 + 2047 = 13109247 sectors is one short
    // of 6401 MB, so the expected 6400 shows that the division rounds down.
    t.drive.usedSectors_ = 6400u * 2048 + 2047; // 6400 MB and a part of one
    EXPECT_EQ(Str(Translate(&t.drive, 0x92).message), "[Controller K] Virtual disk 2 has 6400 MBytes used space. ");
    EXPECT_EQ(Str(Translate(&t.drive, 0x93).message),
              "[Controller K] Virtual disk 2 becoming full, 6400 MBytes used space. ");
    // The largest count needs unsigned arithmetic: 4294967295 / 2048 gives 2097151 whole
    // megabytes, where a signed reading would start from -1.
    t.drive.usedSectors_ = 0xFFFFFFFFu;
    EXPECT_EQ(Str(Translate(&t.drive, 0x94).message),
              "[Controller K] Virtual disk 2 full, 2097151 MBytes used space. ");
}

TEST(MOEventText, CodesWithoutTextsTouchNothing)
{
    Tree t;
    // Most codes sit at the edges of the ranges with texts: 0 and 24 around the device codes, 0x7F
    // and 0x95 around the virtual disk codes, 0xFF and 0x112 around the controller codes, and
    // 0x10E and 0x10F in the gap inside them.
    for (std::int32_t code : {-1, 0, 24, 0x7F, 0x95, 0xFF, 0x10E, 0x10F, 0x112, 0x200, 0x7FFFFFFF}) {
        // Trying each code with all three kinds shows that the code, not the object, is the cause.
        for (CMOObject* object : std::initializer_list<CMOObject*>{&t.dev1, &t.drive, &t.controller}) {
            const Outputs o = Translate(object, code);
            EXPECT_EQ(Str(o.date), "d") << code;
            EXPECT_EQ(Str(o.time), "t");
            EXPECT_EQ(Str(o.source), "s");
            EXPECT_EQ(Str(o.location), "l");
            EXPECT_EQ(Str(o.category), "c");
            EXPECT_EQ(o.severity, -7);
            EXPECT_TRUE(o.message.IsNull());
        }
    }
}

TEST(MOEventText, ObjectOfAnotherKindGivesNoText)
{
    Tree t;
    struct Case {
        std::int32_t code;
        CMOObject* object;
    };
    // Each code here has a text in the first test when paired with its own kind of object, so the
    // mismatch alone, or the null object, suppresses it.
    const Case cases[] = {{3, &t.drive}, {3, &t.controller}, {0x81, &t.dev1}, {0x81, &t.group},
                          {0x100, &t.board}, {0x100, &t.dev1}, {1, nullptr}, {0x109, nullptr}};
    for (const Case& c : cases) {
        const Outputs o = Translate(c.object, c.code);
        EXPECT_TRUE(o.message.IsNull()) << c.code;
        EXPECT_EQ(o.severity, -7);
        EXPECT_EQ(Str(o.date), "d");
    }
}

TEST(MOEventText, SourceChainWithGapsIsEmpty)
{
    Tree t;
    Prepare(t);
    // A missing link does not stop the event: the controller name in the message becomes empty,
    // and source goes from "s" to null, so it is cleared rather than left alone.
    t.dev1.controller_ = nullptr; // device without controller
    Outputs o = Translate(&t.dev1, 3);
    EXPECT_TRUE(o.source.IsNull());
    EXPECT_EQ(Str(o.message), "[Controller ] Device at     channel 1: target 3 FAILED. ");

    // The drive still reaches its controller, so the name K stays; source, which needs the agent
    // above, is emptied.
    t.controller.SetOwner(nullptr); // controller without agent
    o = Translate(&t.drive, 0x80);
    EXPECT_TRUE(o.source.IsNull());
    EXPECT_EQ(Str(o.message), "[Controller K] Virtual disk 2 is DEAD. ");
    o = Translate(&t.controller, 0x109);
    EXPECT_TRUE(o.source.IsNull());

    // An owner is present but is not an agent, so a non-null owner alone must not yield a source.
    t.controller.SetOwner(&t.board); // an owner that is no agent
    o = Translate(&t.controller, 0x109);
    EXPECT_TRUE(o.source.IsNull());
    EXPECT_EQ(Str(o.message), "[Controller K] Controller not responding. ");
}

TEST(MOEventText, AccessorFailuresAreUsedAsTheyCome)
{
    Tree t;
    Prepare(t);
    // Prepare stored channel 1, target 3 and 11 hard errors; the expected text has 255, 255 and 0
    // instead, so the stored values must not show through. Severity stays 2 since it follows from
    // code 12 (0xC).
    t.dev1.SetValid(0);
    const Outputs o = Translate(&t.dev1, 12);
    // Every read of the invalid device gives its error result.
    EXPECT_EQ(Str(o.message), "[Controller ] Device at     channel 255: target 255 had 0 HARD error(s). ");
    EXPECT_EQ(Str(o.location), "    channel255:Target255");
    EXPECT_EQ(o.severity, 2);
}

TEST(MOEventText, DateAndTimeInTheLocalRuleZone)
{
    Tree t;
    struct Case {
        CalendarDate date;
        std::uint32_t seconds;
        const char* dateText;
        const char* timeText;
    };
    // Daylight time runs from the second Sunday in March to the first Sunday in November.
    // 3960621296 modulo 86400 is 45296 seconds, 12:34:56, and 4 hours less is 08:34:56. 3945898800
    // leaves 10800, 03:00, and 5 hours less is 22:00 of the day before. The date is expected as
    // stored, so eventDate_ has to hold the local day.
    const Case cases[] = {
        {CalendarDate(4u, 7u, 2026u), 3960621296u, "04-07-2026", "08:34:56"},  // 12:34:56 UTC, daylight time
        {CalendarDate(14u, 1u, 2026u), 3945898800u, "14-01-2026", "22:00:00"}, // 03:00 UTC, standard time
    };
    for (const Case& c : cases) {
        t.dev1.eventDate_ = c.date;
        t.dev1.eventTime_ = ClockTime(c.seconds);
        const Outputs o = Translate(&t.dev1, 1);
        EXPECT_EQ(Str(o.date), c.dateText);
        EXPECT_EQ(Str(o.time), c.timeText);
    }
}
