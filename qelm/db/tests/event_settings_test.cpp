/*
 * Tests the pager schedule text, the table of default page codes and the writing of defaults to
 * the registry. The registry tests share one key under HKEY_LOCAL_MACHINE, so they delete it
 * before they start and again when they end. The second of them runs the writer twice with changes
 * in between, which shows what a later start of the console leaves alone.
 */
#include "qelm/db/EventSettings.h"

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"

#include <gtest/gtest.h>

namespace {

// Two digits are a minimum, not a limit: 5 becomes "05", while 86340, one minute before midnight,
// keeps its five.
TEST(PagerScheduleTest, FormatsSecondsWithAtLeastTwoDigits)
{
    EXPECT_EQ(qelm::evw::FormatPagerSchedule(28800, 61200), "28800:61200");
    EXPECT_EQ(qelm::evw::FormatPagerSchedule(0, 0), "00:00");
    EXPECT_EQ(qelm::evw::FormatPagerSchedule(5, 86340), "05:86340");
}

// Covers blanks before either number, a missing number on each side of the colon, a missing colon,
// letters, and a number beyond the range of int.
TEST(PagerScheduleTest, ParsesWhatItFormatsAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool ok;
        int start, end;
    } const cases[] = {
        {"28800:61200", true, 28800, 61200}, {"00:00", true, 0, 0}, {" 60: 120", true, 60, 120},
        {"", false, 0, 0},                   {"28800", false, 0, 0}, {":5", false, 0, 0},
        {"5:", false, 0, 0},                 {"a:b", false, 0, 0},  {"99999999999:1", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto got = qelm::evw::ParsePagerSchedule(c.text);
        // Asserted, not expected: the lines below read through got, which must hold a value
        // whenever c.ok is set.
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(got->first, c.start) << c.text;
            EXPECT_EQ(got->second, c.end) << c.text;
        }
    }
}

TEST(PageCodeDefaultsTest, TenKindsInPositionOrderDiskFaultOneThousand)
{
    // Stops the test if the table has another size, since the loop below indexes ten entries.
    ASSERT_EQ(std::size(qelm::evw::kDefaultPageCodes), 10u);
    EXPECT_STREQ(qelm::evw::kDefaultPageCodes[0].name, "Disk Fault");
    EXPECT_EQ(qelm::evw::kDefaultPageCodes[0].code, 1000u);
    // Starts at 1 because the first entry breaks the pattern: position 1 has code 1000, not 1001.
    // From there on the code is 1000 plus the position, so index 1 has position 2 and code 1002.
    for (DWORD i = 1; i < 10; ++i) {
        EXPECT_EQ(qelm::evw::kDefaultPageCodes[i].position, i + 1);
        EXPECT_EQ(qelm::evw::kDefaultPageCodes[i].code, 1000 + i + 1);
    }
}

} // namespace

namespace {

namespace reg = hd::registry;
using qelm::evw::kKey;
using qelm::evw::kPageCodesKey;

TEST(DefaultEventSettingsTest, AFreshRegistryGetsWhatTheDialogsShow)
{
    // Values left from an earlier run would be kept by the writer and hide a missing default.
    reg::DeleteKeyTree(HKEY_LOCAL_MACHINE, kKey);
    qelm::evw::WriteDefaultEventSettings();
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, "Monitor Rate"), 30u);
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, "PagerBaudRate"), 9600u);
    // Written as "PagerComPort" and read here in the service's spelling, so this depends on value
    // names ignoring case.
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, kKey, "PagerCOMPort"), "COM2");
    for (const auto& entry : qelm::evw::kDefaultPageCodes) {
        const std::string sub = std::string(kPageCodesKey) + "\\" + entry.name;
        EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, sub, "Position"), entry.position) << entry.name;
        EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, sub, "PageCode"), entry.code) << entry.name;
    }
    // The agent's traps, a profile for each: a Disk Fault for a physical device's warning.
    const std::string warning =
        std::string(qelm::evw::kTrapProfilesKey) + "\\ZQ410\\Physical Device Event - Warning";
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, warning, "OID"), "1.3.6.1.4.1.32473.2.15.24.2.2");
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, warning, "TrapSpecific"), 513u);
    // The profile's status position is 1, whose default code is 1000.
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, warning, "NumericCode"), 1000u);
    reg::DeleteKeyTree(HKEY_LOCAL_MACHINE, kKey);
}

TEST(DefaultEventSettingsTest, WhatTheAdministratorSetIsKept)
{
    reg::DeleteKeyTree(HKEY_LOCAL_MACHINE, kKey);
    qelm::evw::WriteDefaultEventSettings();
    reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, "Monitor Rate", 65);
    // Removes one subkey but leaves "PageCodes" itself, whose presence is what keeps the table
    // from being written again.
    reg::DeleteKeyTree(HKEY_LOCAL_MACHINE, std::string(kPageCodesKey) + "\\Fan Fault");
    reg::WriteDword(HKEY_LOCAL_MACHINE, std::string(kPageCodesKey) + "\\Disk Fault", "PageCode", 42);
    const std::string errorTrap = std::string(qelm::evw::kTrapProfilesKey) + "\\ZQ410\\Subsystem Event - Error";
    reg::DeleteKeyTree(HKEY_LOCAL_MACHINE, errorTrap);
    qelm::evw::WriteDefaultEventSettings(); // the next start of the console
    // A value that is not there reads as empty; the deleted profile has not come back, since
    // "TrapProfiles" still exists.
    EXPECT_FALSE(reg::ReadDword(HKEY_LOCAL_MACHINE, errorTrap, "TrapSpecific"));
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, "Monitor Rate"), 65u);
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, std::string(kPageCodesKey) + "\\Disk Fault", "PageCode"), 42u);
    EXPECT_FALSE(reg::ReadDword(HKEY_LOCAL_MACHINE, std::string(kPageCodesKey) + "\\Fan Fault", "Position"));

    // Page codes made before the preferences (the "EVW" key without its
    // values) still get the preferences.
    reg::DeleteKeyTree(HKEY_LOCAL_MACHINE, kKey);
    // Creates "EVW" merely as the parent of "PageCodes". A writer that tested for the key instead
    // of its values would then leave out the monitor rate and the port.
    qelm::evw::WriteDefaultPageCodes();
    qelm::evw::WriteDefaultEventSettings();
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, "Monitor Rate"), 30u);
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, kKey, "PagerComPort"), "COM2");
    EXPECT_EQ(qelm::evw::DefaultPageCodeAt(1), 1000u);
    // Positions begin at 1, so 0 matches no entry and yields the code 0.
    EXPECT_EQ(qelm::evw::DefaultPageCodeAt(0), 0u);
    reg::DeleteKeyTree(HKEY_LOCAL_MACHINE, kKey);
}

} // namespace
