/*
 * Lays out the page's menu as a fixed array of linked records that the host walks by pointer. The
 * constructor turns the numbered plan into pointers and loads the texts, which the table keeps
 * alive for as long as it lives. Afterwards SwitchCommand alone changes records, swapping a start
 * command for its stop command and back. IsConfigChangeCommand is a separate lookup that uses no
 * table state.
 */
#include "zqlink/applet/StorageMenus.h"

#include "platform/win32/Module.h"
#include "zqlink/applet/AppletResources.h"

#include <algorithm>

namespace {

// The Storage Page's menu texts and its start and stop variants.
const hd::win32::StringResource kStrings[] = {
    {8037, "&Storage"},
    {8038, "&Add Virtual Disk..."},
    {8047, "&Virtual Disk"},
    {8054, "&Device"},
    {8055, "Make &Available"},
    {8056, "Make &Good"},
    {8057, "Make &Spare"},
    {8058, "Start Re&constructing"},
    {8059, "Make &Failed"},
    {8061, "View storage devices."},
    {8062, "Launches Add Virtual Disk Dialog."},
    {8066, "Pull right for virtual disk specific menu."},
    {8067, "Pull right for physical device specific menu."},
    {8079, "Changes the state of the selected device to Available."},
    {8080, "Changes the state of the selected device to Good."},
    {8081, "Changes the state of the selected device to Spare."},
    {8082, "Starts Reconstruction on the selected device."},
    {8083, "Changes the state of the selected device to Failed."},
    {8137, "Clear "},
    {8138, "Clears all configuration information on the controller."},
    {8220, "&Initialize"},
    {8222, "Initializes the selected virtual disk."},
    {8224, "Check Parity Wit&h Repair"},
    {8226, "Check Parity Withou&t Repair"},
    {8228, "Starts checking parity on the selected virtual disk and reports and repairs errors."},
    {8229, "Starts checking parity on the selected virtual disk and reports errors."},
    {8233, "&View"},
    {8249, "&Legend"},
    {8251, "Shows or hides the storage page legend."},
    {8287, "&Print"},
    {8288, "Prints a description of the controller's configuration."},
    {8364, "Stop Re&constructing"},
    {8365, "Stops Reconstruction on the selected device."},
    {8366, "Stop Parity Check Wit&h Repair"},
    {8367, "Stop Parity Check Withou&t Repair"},
    {8368, "Stop &Initialization"},
    {8369, "Stops a parity check (w/o repair) operation on the selected virtual disk."},
    {8370, "Stops a parity check with repair operation on the selected virtual disk."},
    {8371, "Stops a initialize operation on the selected virtual disk."},
    {8378, "&Bad Block Tables"},
    {8379, "Displays the controller's bad block tables."},
    {8380, "&Reconstruction"},
    {8381, "Displays the Reconstruction bad block table."},
    {8382, "&Write Back"},
    {8383, "Displays the Write Back bad block table."},
};
// Runs during static initialization, so the texts are registered under "zqlink" before a table is
// built at run time.
const hd::win32::StringTableRegistration g_registration("zqlink", kStrings);

// One record as laid down: texts by string id (0: empty, or the built-in
// text), flags, command, and the numbers of the following record and of the
// first record of the sub-chain (0: none).
struct RecordPlan {
    // A non-zero id takes precedence over the built-in text of the same record.
    UINT text;
    UINT status;
    const char* builtInText;
    const char* builtInStatus;
    BYTE flags;
    DWORD command;
    // Counted from 1, so that 0 can mean the end of the chain; the constructor subtracts 1 to get
    // the array index.
    int next;
    int subChain;
};

// Position is identity here: kVariants, the button and the links all name records by number, so
// inserting a row means renumbering them. To read a row, take record 4 (command 9032): its chain
// goes on at record 7, and its sub-chain starts at record 5, goes on to 6 and ends there. Record 1
// leads to 2 and opens the sub-chain at 18.
const RecordPlan kPlan[StorageMenuTable::kRecords] = {
    {8233, 0, nullptr, nullptr, 128, 0, 2, 18},
    {8037, 8061, nullptr, nullptr, 0, 9027, 3, 0},
    {8038, 8062, nullptr, nullptr, 0, 9118, 4, 0},
    {8378, 8379, nullptr, nullptr, 2, 9032, 7, 5},
    {8380, 8381, nullptr, nullptr, 0, 9033, 6, 0},
    {8382, 8383, nullptr, nullptr, 0, 9034, 0, 0},
    {8047, 8066, nullptr, nullptr, 3, 9138, 11, 8},
    {8220, 8222, nullptr, nullptr, 0, 9132, 9, 0},
    {8224, 8228, nullptr, nullptr, 0, 9133, 10, 0},
    {8226, 8229, nullptr, nullptr, 0, 9134, 0, 0},
    {8054, 8067, nullptr, nullptr, 2, 9309, 17, 12},
    {8055, 8079, nullptr, nullptr, 0, 9301, 13, 0},
    {8056, 8080, nullptr, nullptr, 0, 9302, 14, 0},
    {8057, 8081, nullptr, nullptr, 0, 9303, 15, 0},
    {8058, 8082, nullptr, nullptr, 0, 9304, 16, 0},
    {8059, 8083, nullptr, nullptr, 0, 9305, 0, 0},
    {8137, 8138, nullptr, nullptr, 0, 9312, 0, 0},
    {0, 0, nullptr, nullptr, 32, 32037, 19, 20},
    {8249, 8251, nullptr, nullptr, 0, 9028, 0, 0},
    {0, 0, nullptr, nullptr, 17, 32013, 21, 22},
    {8287, 8288, nullptr, nullptr, 0, 9310, 0, 0},
    {0, 0, nullptr, nullptr, 32, 32023, 23, 0},
    {0, 0, "Security...", "Setting up security options...", 2, 99, 0, 24},
    {0, 0, "View Only...", "allow viewing storage page only...", 0, 9030, 25, 0},
    {0, 0, "Make Changes...", "Full access privileges...", 0, 9031, 0, 0},
};

// A start or stop command: the record it re-keys and its status text.
struct Variant {
    DWORD command;
    int record;
    UINT status;
};

// Start and stop commands stand in pairs on the same record, so either can be put back: 9304 and
// 9311 both re-key record 15. The array variantTexts_ runs parallel to this table and must have
// room for each row.
const Variant kVariants[] = {
    {9132, 8, 8222}, {9141, 8, 8371},  {9133, 9, 8228},  {9142, 9, 8370},
    {9134, 10, 8229}, {9143, 10, 8369}, {9304, 15, 8082}, {9311, 15, 8365},
};

// Stop commands count as changes just like their start commands. 9135 is listed too, although no
// record of the plan carries it.
const DWORD kConfigChangeCommands[] = {9118, 9132, 9133, 9134, 9135, 9141, 9142, 9143,
                                       9301, 9302, 9303, 9304, 9305, 9311, 9312};

} // namespace

bool IsConfigChangeCommand(DWORD command)
{
    return std::find(std::begin(kConfigChangeCommands), std::end(kConfigChangeCommands), command) !=
           std::end(kConfigChangeCommands);
}

const char* StorageMenuTable::Keep(const FNCString& text)
{
    // A deque does not move its elements when it grows at the end, so pointers returned earlier
    // stay valid. A vector could relocate the strings and leave the records pointing at freed
    // text.
    texts_.push_back(text);
    return texts_.back().Data();
}

StorageMenuTable::StorageMenuTable()
{
    // Picks the string table for a non-zero id, else the built-in text, else an empty string, so a
    // record's text comes from a kept string even when the plan gives none.
    auto text = [this](UINT id, const char* builtIn) {
        return Keep(id ? LoadZqlinkString(id) : FNCString(builtIn ? builtIn : ""));
    };
    for (int i = 0; i < kRecords; ++i) {
        const RecordPlan& plan = kPlan[i];
        AppletMenuRecord& r = records_[static_cast<std::size_t>(i)];
        r.text = text(plan.text, plan.builtInText);
        r.statusText = text(plan.status, plan.builtInStatus);
        r.flags = plan.flags;
        r.command = plan.command;
        // Links may point forward to records that are not filled yet, because the array's
        // addresses are fixed from the start. They point into this very object, which is why the
        // table cannot be copied.
        r.next = plan.next ? &records_[static_cast<std::size_t>(plan.next - 1)] : nullptr;
        r.subChain = plan.subChain ? &records_[static_cast<std::size_t>(plan.subChain - 1)] : nullptr;
    }
    // The button borrows the kept texts of record 3, whose command is the same, so this must come
    // after the loop has filled that record.
    button_.text = Record(3).text;
    button_.statusText = Record(3).statusText;
    button_.command = storagecmd::kAddVirtualDisk;
    button_.words[0] = 0;
    button_.words[1] = 1;
    button_.words[2] = 0;
    toolbar_.name = "toolbar";
    toolbar_.header = "header";
    toolbar_.buttons = &button_;
    // Loading the variants' status texts up front lets SwitchCommand swap a pointer, without
    // adding a string to texts_ on each switch.
    for (std::size_t i = 0; i < std::size(kVariants); ++i)
        variantTexts_[i] = Keep(LoadZqlinkString(kVariants[i].status));
}

bool StorageMenuTable::SwitchCommand(DWORD command)
{
    for (std::size_t i = 0; i < std::size(kVariants); ++i) {
        const Variant& v = kVariants[i];
        if (v.command != command)
            continue;
        // For 9141 this is record 8, which then carries command 9141 and status text 8371; a later
        // call with 9132 restores the first pair. The host sees the change through the pointers it
        // already has.
        AppletMenuRecord& r = records_[static_cast<std::size_t>(v.record - 1)];
        r.statusText = variantTexts_[i];
        r.command = command;
        return true;
    }
    return false;
}
