/*
 * Pins down the storage menu's table: the content of its records, the links that form menus and
 * submenus, and the commands that swap between a start and a stop form. Links are pointers into
 * the table, so they are turned into record numbers before being compared with the expected rows.
 * Switching a command rewrites a record in place, which is why the tests that read records each
 * build their own table. The classification of configuration-changing commands is a free function
 * and is checked over a range of ids without a table.
 */
#include "zqlink/applet/StorageMenus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns a link into a record number counted from 1, with 0 for a null link. A pointer to the third
// record is 2 past First(), so it gives 3. The subtraction relies on the records lying in one
// array and on the link pointing into it.
int Number(const StorageMenuTable& table, const AppletMenuRecord* record)
{
    return record ? static_cast<int>(record - table.First()) + 1 : 0;
}

} // namespace

// Walks the table by number, not along the links, so a record that no chain reaches is still
// checked.
TEST(StorageMenus, TheRecordsAndTheirChains)
{
    struct Row {
        const char* text;
        const char* status;
        int flags;
        DWORD command;
        // Record numbers from 1, with 0 for the end of a chain or no submenu. Bad Block Tables,
        // record 4, has next 7 and sub 5: its submenu runs 5, 6 and ends, while its own level goes
        // on at 7.
        int next, sub;
    };
    // The bound comes from the table, so a row too many does not compile. A row's position is its
    // record number, so inserting one shifts the numbers used in next and sub.
    const Row rows[StorageMenuTable::kRecords] = {
        {"&View", "", 128, 0, 2, 18},
        {"&Storage", "View storage devices.", 0, 9027, 3, 0},
        {"&Add Virtual Disk...", "Launches Add Virtual Disk Dialog.", 0, 9118, 4, 0},
        {"&Bad Block Tables", "Displays the controller's bad block tables.", 2, 9032, 7, 5},
        {"&Reconstruction", "Displays the Reconstruction bad block table.", 0, 9033, 6, 0},
        {"&Write Back", "Displays the Write Back bad block table.", 0, 9034, 0, 0},
        {"&Virtual Disk", "Pull right for virtual disk specific menu.", 3, 9138, 11, 8},
        {"&Initialize", "Initializes the selected virtual disk.", 0, 9132, 9, 0},
        {"Check Parity Wit&h Repair",
         "Starts checking parity on the selected virtual disk and reports and repairs errors.", 0, 9133, 10, 0},
        {"Check Parity Withou&t Repair", "Starts checking parity on the selected virtual disk and reports errors.", 0,
         9134, 0, 0},
        {"&Device", "Pull right for physical device specific menu.", 2, 9309, 17, 12},
        {"Make &Available", "Changes the state of the selected device to Available.", 0, 9301, 13, 0},
        {"Make &Good", "Changes the state of the selected device to Good.", 0, 9302, 14, 0},
        {"Make &Spare", "Changes the state of the selected device to Spare.", 0, 9303, 15, 0},
        {"Start Re&constructing", "Starts Reconstruction on the selected device.", 0, 9304, 16, 0},
        {"Make &Failed", "Changes the state of the selected device to Failed.", 0, 9305, 0, 0},
        {"Clear ", "Clears all configuration information on the controller.", 0, 9312, 0, 0},
        {"", "", 32, 32037, 19, 20},
        {"&Legend", "Shows or hides the storage page legend.", 0, 9028, 0, 0},
        {"", "", 17, 32013, 21, 22},
        {"&Print", "Prints a description of the controller's configuration.", 0, 9310, 0, 0},
        {"", "", 32, 32023, 23, 0},
        {"Security...", "Setting up security options...", 2, 99, 0, 24},
        {"View Only...", "allow viewing storage page only...", 0, 9030, 25, 0},
        {"Make Changes...", "Full access privileges...", 0, 9031, 0, 0},
    };
    StorageMenuTable table;
    for (int n = 1; n <= StorageMenuTable::kRecords; ++n) {
        SCOPED_TRACE(n);
        // Record() counts from 1, the array from 0.
        const Row& row = rows[n - 1];
        const AppletMenuRecord& r = table.Record(n);
        EXPECT_EQ(std::string(r.text), row.text);
        EXPECT_EQ(std::string(r.statusText), row.status);
        EXPECT_EQ(r.flags, row.flags);
        EXPECT_EQ(r.command, row.command);
        EXPECT_EQ(r.reserved[0], 0u);
        EXPECT_EQ(r.reserved[1], 0u);
        EXPECT_EQ(Number(table, r.next), row.next);
        EXPECT_EQ(Number(table, r.subChain), row.sub);
    }

    const AppletToolbarDescriptor* toolbar = table.Toolbar();
    EXPECT_STREQ(toolbar->name, "toolbar");
    EXPECT_STREQ(toolbar->header, "header");
    // Checked fatally because the lines below read through the pointer.
    ASSERT_NE(toolbar->buttons, nullptr);
    // The toolbar's one button repeats record 3, with the same command, text and status line, so a
    // change to that menu item has to be made here as well.
    EXPECT_EQ(toolbar->buttons->command, 9118u);
    EXPECT_STREQ(toolbar->buttons->text, "&Add Virtual Disk...");
    EXPECT_STREQ(toolbar->buttons->statusText, "Launches Add Virtual Disk Dialog.");
    EXPECT_EQ(toolbar->buttons->words[1], 1u);
    EXPECT_EQ(toolbar->buttons->next, nullptr);
}

// Each start and stop pair shares one record. Switching replaces the command id and the status
// line, while the menu text stays the same for both.
TEST(StorageMenus, StartAndStopVariantsReKeyTheirRecordAndKeepItsText)
{
    struct Case {
        DWORD command;
        int record;
        const char* status;
        const char* text;
    };
    const Case cases[] = {
        {9141, 8, "Stops a initialize operation on the selected virtual disk.", "&Initialize"},
        {9132, 8, "Initializes the selected virtual disk.", "&Initialize"},
        {9142, 9, "Stops a parity check with repair operation on the selected virtual disk.",
         "Check Parity Wit&h Repair"},
        {9133, 9, "Starts checking parity on the selected virtual disk and reports and repairs errors.",
         "Check Parity Wit&h Repair"},
        {9143, 10, "Stops a parity check (w/o repair) operation on the selected virtual disk.",
         "Check Parity Withou&t Repair"},
        {9134, 10, "Starts checking parity on the selected virtual disk and reports errors.",
         "Check Parity Withou&t Repair"},
        {9311, 15, "Stops Reconstruction on the selected device.", "Start Re&constructing"},
        {9304, 15, "Starts Reconstruction on the selected device.", "Start Re&constructing"},
    };
    // One table serves all cases, since each start case has to undo the stop case before it: 9141
    // turns record 8 into its stop form and 9132 brings it back.
    StorageMenuTable table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_TRUE(table.SwitchCommand(c.command));
        const AppletMenuRecord& r = table.Record(c.record);
        EXPECT_EQ(r.command, c.command);
        EXPECT_STREQ(r.statusText, c.status);
        EXPECT_STREQ(r.text, c.text);
    }
    // Anything else changes nothing.
    for (DWORD other : {9301u, 9118u, 0u, 9999u}) {
        // 9301 and 9118 are commands of the table without a second form, 0 and 9999 belong to no
        // record; both kinds are refused.
        EXPECT_FALSE(table.SwitchCommand(other));
    }
    // The last case left record 15 on its start command, and the refused ids must not have moved
    // it.
    EXPECT_EQ(table.Record(15).command, 9304u);
}

// Sweeps every id from 4000 to 9999, so an id wrongly counted as a configuration change fails as
// surely as a missing one.
TEST(StorageMenus, ConfigurationChangingCommands)
{
    for (DWORD id = 4000; id < 10000; ++id) {
        // The stop commands 9141 to 9143 and 9311 count as changes just like their start forms.
        // Print, 9310, lies between two matching groups and must stay out, so the ranges cannot be
        // merged into one.
        const bool expected = id == 9118 || (id >= 9132 && id <= 9135) || (id >= 9141 && id <= 9143) ||
                              (id >= 9301 && id <= 9305) || id == 9311 || id == 9312;
        EXPECT_EQ(IsConfigChangeCommand(id), expected) << id;
    }
}
