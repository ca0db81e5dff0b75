// The Storage Page with its view controller and form over the agent side's
// controller on the in-process emulator (default preset): what the form is
// filled with, the lines and pictures it asks for, the host's command states,
// and the confirmations of the device and virtual-disk commands.
#include "support/RecordingNotices.h"
#include "support/EmulatedView.h"
#include "support/TestHost.h"

#include "platform/net/Resolver.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/agent/MOServers.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StorageLegend.h"
#include "zqlink/applet/StorageMenus.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/applet/StorageViewText.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/remote/MOSocketServer.h"

#include "QtInput.h"
#include "TextFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using hd::zq410::Emulator;

namespace {

// Copies by length instead of stopping at a NUL, so comparisons see the full FNCString.
std::string Str(const FNCString& s) { return std::string(s.Data(), s.Length()); }

// A recorder that also notes whether the thread held the applet context lock
// while each box was up.
class LockNotingUi : public hd::ui::RecordingUiService {
public:
    // Notes the lock on the calling thread before the base class records the box and returns the
    // prepared answer, so the entries of underLock line up with those of Boxes(). The inner scope
    // ends first so that mutex is not held during the base call.
    int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            underLock.push_back(GetAppletContext().HeldByCurrentThread());
        }
        return RecordingUiService::MessageBox(owner, text, caption, type);
    }
    // Guards the push into underLock, in case boxes come up on different threads. The tests read
    // the vector without it, once the command has returned.
    std::mutex mutex;
    // One entry per box, true when the thread that asked held the context lock. The base recorder
    // does not know this vector, so its Clear() leaves it filled and a test has to empty it
    // separately.
    std::vector<bool> underLock;
};

// Gives each test a freshly opened view, with the recorder in place of the real UI service so that
// questions are answered from the answers the test has prepared.
class StorageViewOnEmulator : public hosttest::EmulatedViewTest {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        ui = std::make_shared<LockNotingUi>();
        // The recorder goes in before the view opens so that boxes raised during opening are
        // caught as well. The service it replaces is kept for TearDown.
        previousUi = hd::ui::SetUiService(ui);
        // Without automatic rebuild, a member that a test fails stays in state 1 until the test
        // itself starts a reconstruction. The macro is needed because a fatal failure inside
        // OpenView ends just that helper, and the next line would then use a view that may not
        // exist.
        ASSERT_NO_FATAL_FAILURE(OpenView([](Emulator& e) { e.SetAutoRebuild(false); }));
        form = view->GetForm();
        ASSERT_NE(form, nullptr);
        hd::ui::ProcessEvents(); // the controller picture takes the focus
        EXPECT_EQ(form->GetSelectionKind(), SelectionKind::Controller);
    }

    // Closes in reverse order: the page reference goes first, then the view, and the previous UI
    // service comes back last, so a box raised while closing still reaches the recorder.
    void TearDown() override
    {
        page.reset();
        CloseView();
        hd::ui::SetUiService(previousUi);
    }

    // Expects the label of an existing device, since State() uses the result without testing it
    // for null.
    CMOPhyDevice* Device(const char* label) { return view->FindPhysicalDevice(FNCString(label)); }
    // The device's state once the controller read its status again (as the
    // agent does after a change).
    std::int32_t State(const char* label)
    {
        MOStatusHandle r;
        controller->RefreshStatus(1, r);
        MOStatusHandle s;
        return Device(label)->GetState(s);
    }
    // The device and the name of the first logical drive.
    std::string DriveName(int i)
    {
        MOStatusHandle s;
        CMOLogDriveList drives = controller->GetLogDrives(s);
        // The index is a zero-based position in the controller's list, which is fetched anew for
        // each call. In the preset used here 0 is the RAID 5 drive and 1 the RAID 1 drive; an
        // index past the end is not caught.
        return Str(drives.At(static_cast<std::size_t>(i))->GetName(s));
    }
    std::string LastBoxText()
    {
        const auto boxes = ui->Boxes();
        return boxes.empty() ? std::string() : boxes.back().text;
    }

    std::shared_ptr<LockNotingUi> ui;
    // The service that was active before SetUp, put back in TearDown so that later tests do not
    // talk to this recorder.
    std::shared_ptr<hd::ui::UiService> previousUi;
    // Borrowed from the view in SetUp and not deleted here, so it must not be used after the view
    // is gone.
    StorageFormView* form = nullptr;
};

} // namespace

// Compares the filled form with the preset's contents, then fills it again to show that a refill
// replaces the cells and list items instead of adding to them.
TEST_F(StorageViewOnEmulator, TheFormShowsTheControllersDevicesAndVirtualDisks)
{
    EXPECT_EQ(form->DeviceCells().size(), 12u);
    EXPECT_EQ(form->VirtualDiskList().GetItemCount(), 2);
    EXPECT_EQ(form->Grid().GetRows(), 4); // three channels and the header
    EXPECT_EQ(form->Grid().GetCols(), 8); // seven targets and the header
    EXPECT_EQ(form->GetTitle(), "Storage Page for hostid," + Str(node->GetControllerNameText()));
    EXPECT_EQ(form->GetDlgCtrlID(), static_cast<int>(IDD_STORAGE_FORM));
    EXPECT_EQ(page->GetFormWindow(), form->m_hWnd);
    CString caption;
    form->GetDlgItemText(IDC_DEVICE_COUNT, caption);
    EXPECT_EQ(std::string(caption), "(12):");
    // Row and column 0 are headers, so a cell's row is the channel plus one and its column the
    // target plus one. Labels name the target first: T3C1 sits at row 2, column 4.
    EXPECT_EQ(form->DeviceAt(1, 1), "T0C0");
    // Labels and their counts read whole, at the font the form has here.
    form->ShowForm();
    EXPECT_EQ(hdtest::TextsThatDoNotFit(*form), std::vector<std::string>{});

    // A refill gives the same picture, not a second copy.
    form->ApplyFormUpdate(0);
    EXPECT_EQ(form->DeviceCells().size(), 12u);
    EXPECT_EQ(form->VirtualDiskList().GetItemCount(), 2);
}

// Covers lookups by label and by name, both for objects that exist and for names that match
// nothing, where the view has to answer with a fallback.
TEST_F(StorageViewOnEmulator, LinesAndPicturesOfTheControllersObjects)
{
    const std::string line = Str(view->DeviceDescription("T0C0"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind("DISK000: ", 0), 0u) << line;
    // Sizes of 1000 MB and more are shown divided by 1000, so a disk of 4096 MB reads 4.10 GB and
    // not 4.00 GB.
    EXPECT_NE(line.find(", State: Good, 4.10 GB, Firmware: 4.20"), std::string::npos) << line;
    // An unknown label gives a single blank, not an empty text.
    EXPECT_EQ(Str(view->DeviceDescription("T9C9")), " ");
    EXPECT_EQ(view->DeviceImageByLabel("T0C0"), 0);     // good
    EXPECT_EQ(view->DeviceImageByLabel("T1C2"), 8);     // the spare
    // The index for an unknown label equals that of a good device, so a caller cannot use the
    // picture to find out whether a device exists.
    EXPECT_EQ(view->DeviceImageByLabel("T9C9"), 0);     // no such device
    EXPECT_EQ(view->VirtualDiskImageByName("nothing"), 6); // no picture for a drive that is gone
    EXPECT_EQ(view->RaidImageByName("nothing"), 5);
    EXPECT_EQ(view->ControllerImage(), 0);
    // The devices of a virtual disk and the virtual disks of a device.
    const std::string raid5 = DriveName(0);
    EXPECT_EQ(view->VirtualDiskImageByName(FNCString(raid5.c_str())), 0);
    // The picture index is not the RAID level: level 5 has picture 3.
    EXPECT_EQ(view->RaidImageByName(FNCString(raid5.c_str())), 3);
    std::vector<std::string> labels;
    for (const FNCString& l : view->DevicesOfVirtualDisk(FNCString(raid5.c_str())))
        labels.push_back(Str(l));
    EXPECT_EQ(labels, (std::vector<std::string>{"T0C0", "T0C1", "T0C2"}));
    const FNCStringList& disks = view->VirtualDisksOfDevice("T0C0");
    // Has to be fatal, because First() on the next line needs an entry.
    ASSERT_EQ(disks.Entries(), 1u);
    EXPECT_EQ(Str(disks.First()), raid5);
}

// Walks the selection through device, virtual disk and controller and checks after each change
// that the marks of the previous selection are replaced.
TEST_F(StorageViewOnEmulator, SelectingADeviceMarksItsVirtualDisksAndArrowsSkipEmptyCells)
{
    ASSERT_TRUE(form->SelectDevice("T0C0"));
    EXPECT_EQ(form->GetSelectionKind(), SelectionKind::Device);
    EXPECT_EQ(form->GetSelectedDevice(), "T0C0");
    // The virtual disk that contains the device is highlighted in the list, yet the selection kind
    // stays Device.
    EXPECT_EQ(form->VirtualDiskList().GetSelectedCount(), 1u);
    // Targets 0-3 hold devices; right from target 3 there is nothing more.
    form->MoveSelection(VK_RIGHT);
    EXPECT_EQ(form->GetSelectedDevice(), "T1C0");
    // Two of these five moves find a device, T2C0 and T3C0. The other three must leave the
    // selection at T3C0 instead of wrapping round or going to the next row.
    for (int i = 0; i < 5; ++i)
        form->MoveSelection(VK_RIGHT);
    EXPECT_EQ(form->GetSelectedDevice(), "T3C0");
    form->MoveSelection(VK_DOWN);
    EXPECT_EQ(form->GetSelectedDevice(), "T3C1");
    form->MoveSelection('A'); // not an arrow
    EXPECT_EQ(form->GetSelectedDevice(), "T3C1");

    ASSERT_TRUE(form->SelectVirtualDisk(DriveName(0)));
    EXPECT_EQ(form->GetSelectionKind(), SelectionKind::VirtualDisk);
    // The RAID 5 drive has three members, T0C0, T0C1 and T0C2, and their cells are marked.
    EXPECT_EQ(form->MarkedCells().size(), 3u);
    EXPECT_FALSE(form->SelectVirtualDisk("nothing"));
    form->SelectController();
    EXPECT_EQ(form->GetSelectionKind(), SelectionKind::Controller);
    EXPECT_TRUE(form->MarkedCells().empty());
    EXPECT_EQ(form->VirtualDiskList().GetSelectedCount(), 0u);

    // The cell under a point of the grid: the header row and column are no cell.
    std::int32_t row = -1;
    // Starting at -1, a value that is no grid position, shows that the hit test really wrote both
    // results.
    std::int32_t col = -1;
    const long tpp = CMSFlexGrid::kTwipsPerPixel;
    // The grid reports positions in twips while the hit test takes pixels, hence the division. The
    // two extra pixels move the point off the cell's edge. The column gives x and the row gives y.
    const CPoint inCell(form->Grid().GetColPos(2) / tpp + 2, form->Grid().GetRowPos(3) / tpp + 2);
    EXPECT_TRUE(form->HitTestCell(inCell, row, col));
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 2);
    EXPECT_FALSE(form->HitTestCell(CPoint(1, 1), row, col));
    // A miss still overwrites both results, here with the header cell 0, 0, so the caller must
    // look at the return value before using them.
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);
}

// Runs the host's state query over a table of selections and agent values, then puts similar
// questions to the popup menu, which answers in a different set of values.
TEST_F(StorageViewOnEmulator, HostCommandStatesFollowTheSelectionAndTheAgentsWord)
{
    char text[40] = "unchanged";
    LONG code = 0;
    // A start value that no row expects, so a query that leaves the state untouched fails the
    // comparison.
    DWORD state = 99;
    struct Case {
        const char* select; // a device label, a virtual disk ("vd") or nothing
        DWORD command;
        // With 1 the commands that change the configuration become unavailable: 9305 on T0C0 goes
        // from state 1 to state 2.
        std::uint32_t agentValue;
        // 1 is an entry that can be chosen, 2 one that cannot, and 3 one that is switched on.
        // Command 9028 gives 1 here while the legend is hidden and 3 once it is shown.
        DWORD state;
    };
    // The same command depends on the kind of selection: 9305 is available for a device and
    // unavailable for a virtual disk, and 9134 is the other way round. An unknown command such as
    // 9999 counts as unavailable and is not an error.
    const Case cases[] = {
        {"", 9037, 0, 1},      {"T0C0", 9037, 0, 1}, {"T0C0", 9305, 0, 1}, {"T0C0", 9305, 1, 2},
        {"vd", 9305, 0, 2},    {"vd", 9134, 0, 1},   {"T0C0", 9134, 0, 2}, {"T0C0", 9030, 0, 3},
        {"T0C0", 9031, 1, 2},  {"T0C0", 9028, 0, 1}, {"T0C0", 9999, 0, 2},
    };
    // Another test may have left a different mode behind, so a known one is set before the table
    // runs.
    page->OnCommand(storagecmd::kViewOnly); // the mode is the process's
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.select) + " " + std::to_string(c.command));
        const std::string what = c.select;
        if (what == "vd")
            form->SelectVirtualDisk(DriveName(0));
        else if (what.empty())
            form->SelectController();
        else
            form->SelectDevice(what);
        node->SetAgentValue(c.agentValue);
        ASSERT_EQ(page->GetCommandState(c.command, &state, text, sizeof text, &code), S_OK);
        EXPECT_EQ(state, c.state);
        // -1 means that the entry keeps its own command. A reconstructing device gets a real
        // command number here instead.
        EXPECT_EQ(code, -1);
    }
    // The popup menus grey configuration changes while the agent's word is 1.
    form->SelectDevice("T0C0");
    node->SetAgentValue(0);
    EXPECT_EQ(view->GetCommandStatus(0, 9305), 0);
    // An entry marked for removal keeps the value 2 when the agent's word changes to 1 below; the
    // greyed bit is not added to it.
    EXPECT_EQ(view->GetCommandStatus(0, 9311), 2); // not reconstructing: removed
    node->SetAgentValue(1);
    EXPECT_EQ(view->GetCommandStatus(0, 9305), 1); // the greyed bit
    EXPECT_EQ(view->GetCommandStatus(0, 9311), 2);
    EXPECT_EQ(view->GetCommandStatus(3, 9201), 3);
    EXPECT_EQ(view->GetCommandStatus(3, 9202), 0);

    // Without an open view nothing is answered.
    node->SetAgentValue(0);
    // Closes the view while the page stays alive. The query then still succeeds, but with state 0,
    // which none of the rows above gives.
    page->Show(0);
    ASSERT_EQ(page->GetCommandState(9037, &state, text, sizeof text, &code), S_OK);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(page->SheetPresenterCount(), 0u);
}

// Brings a RAID 5 member into reconstruction through the page's own commands, then checks how the
// entry for starting turns into the one for stopping.
TEST_F(StorageViewOnEmulator, AReconstructingDeviceSwapsTheHostEntryToStop)
{
    // Fail a RAID 5 member and start its rebuild, slowly.
    emulator->SetRebuildRate(1);
    // Two answers are prepared at once: the first is used by the question of Make Failed, the
    // second by that of Start Reconstruct.
    ui->Answer(IDYES);
    ui->Answer(IDYES);
    ASSERT_TRUE(form->SelectDevice("T0C0"));
    page->OnCommand(storagecmd::kMakeFailed);
    // State 1 is a failed device and 7 a reconstructing one. Both steps are fatal because the rest
    // of the test depends on the rebuild being under way.
    ASSERT_EQ(State("T0C0"), 1);
    page->OnCommand(storagecmd::kStartReconstruct);
    ASSERT_EQ(State("T0C0"), 7);
    EXPECT_EQ(page->Watches().Copy().size(), 1u);

    char text[34];
    LONG code = 0;
    DWORD state = 0;
    ASSERT_EQ(page->GetCommandState(9304, &state, text, sizeof text, &code), S_OK);
    EXPECT_EQ(state, 1u);
    // The host asked about 9304 and is told to use 9311 in its place, together with the new text.
    EXPECT_EQ(code, 9311);
    EXPECT_STREQ(text, "Stop Re&constructing");
    EXPECT_EQ(page->Menus().Record(15).command, 9311u);
    EXPECT_STREQ(page->Menus().Record(15).statusText, "Stops Reconstruction on the selected device.");
    // Within the page's own record the command and the status text have changed, but the menu text
    // has not; the Stop wording reaches the host through its buffer alone.
    EXPECT_STREQ(page->Menus().Record(15).text, "Start Re&constructing");
    // A buffer of five takes four characters and the NUL.
    char small[5];
    page->GetCommandState(9304, &state, small, sizeof small, &code);
    EXPECT_STREQ(small, "Stop");
    // A second start keeps one watch.
    ui->Answer(IDYES);
    page->OnCommand(storagecmd::kStartReconstruct);
    EXPECT_EQ(page->Watches().Copy().size(), 1u);
}

// Picks suitable devices from the preset, then runs each command with No as the answer and
// compares the box's text, type and lock state. A last part repeats Make Available with two spares
// present.
TEST_F(StorageViewOnEmulator, ConfirmationsOfTheCommands)
{
    // The largest device of the controller, and a smaller one that is available.
    std::string largest;
    std::string smaller;
    std::string other; // another available device
    std::uint32_t most = 0;
    {
        MOStatusHandle s;
        CMOPhyDeviceList devices = controller->GetPhyDevices(s);
        // The highest capacity must be known before the second loop can tell largest from smaller,
        // so the list is walked twice.
        for (CMOPhyDevice* d : devices)
            most = std::max(most, d->GetCapacity(s));
        for (CMOPhyDevice* d : devices) {
            const std::string label = Str(storageview::DeviceLabel(d));
            // Takes the first device of the highest capacity whatever its state, while the two
            // below must be available, which is state 3.
            if (d->GetCapacity(s) == most && largest.empty())
                largest = label;
            if (d->GetCapacity(s) < most && d->GetState(s) == 3 && smaller.empty())
                smaller = label;
            else if (d->GetState(s) == 3 && other.empty())
                other = label;
        }
    }
    ASSERT_FALSE(largest.empty());
    ASSERT_FALSE(smaller.empty());
    ASSERT_FALSE(other.empty());

    // The second button is the default, so pressing Enter without reading means No.
    const UINT exclamation = MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2;
    struct Case {
        std::string select; // device label, or "vd:" and the drive
        DWORD command;
        UINT text; // 0: no box at all
        UINT type;
        // Whether the question is asked while the thread holds the applet context lock. Stop
        // Reconstruct is the one question in the table asked without it.
        bool underLock;
        const char* caption; // checked when set
    };
    // Make Spare picks its text by size: the largest device gets the plain question 8412, a
    // smaller one the system-modal warning 8329. Make Good likewise depends on membership, with no
    // box for a device on no virtual disk and 8416 for a RAID member. Since the boxes are answered
    // No, the rows asking a question do not affect one another.
    const Case cases[] = {
        {"T1C2", storagecmd::kMakeAvailable, 8162, exclamation, true, nullptr}, // the only spare
        {largest, storagecmd::kMakeSpare, 8412, MB_YESNO | MB_ICONQUESTION, true, nullptr},
        {smaller, storagecmd::kMakeSpare, 8329, MB_SYSTEMMODAL | exclamation, true, nullptr},
        {smaller, storagecmd::kMakeGood, 0, 0, false, nullptr}, // on no virtual disk: nobody is asked
        {"T0C0", storagecmd::kMakeGood, 8416, exclamation, true, nullptr},
        {"T0C0", storagecmd::kMakeFailed, 8323, exclamation, true, nullptr},
        {"T0C0", storagecmd::kStartReconstruct, 8372, MB_YESNO | MB_ICONQUESTION, true, nullptr},
        {"T0C0", storagecmd::kStopReconstruct, 8413, exclamation, false, nullptr},
        {"vd:0", storagecmd::kInitialize, 8373, exclamation, true, "Virtual Disk - Initialize"},
        {"vd:0", storagecmd::kStopInitialize, 8423, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select + " " + std::to_string(c.command));
        ui->Clear();
        // Emptied along with the boxes so that index 0 of both belongs to this row.
        ui->underLock.clear();
        // A selection of "vd:0" is cut after the colon, and the remaining 0 is passed to DriveName
        // as the list position. Other texts are device labels.
        const bool selected = c.select.rfind("vd:", 0) == 0
                                  ? form->SelectVirtualDisk(DriveName(std::stoi(c.select.substr(3))))
                                  : form->SelectDevice(c.select);
        ASSERT_TRUE(selected);
        ui->Answer(IDNO); // nothing is changed
        page->OnCommand(c.command);
        const auto boxes = ui->Boxes();
        if (c.text == 0) {
            EXPECT_TRUE(boxes.empty());
            // There is no box to look at in this row, so the indexing below must be skipped.
            continue;
        }
        // Fatal, since the lines below read the first box.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Str(LoadZqlinkString(c.text)));
        EXPECT_EQ(boxes[0].type, c.type);
        ASSERT_EQ(ui->underLock.size(), 1u);
        EXPECT_EQ(ui->underLock[0], c.underLock);
        if (c.caption) {
            EXPECT_EQ(boxes[0].caption, c.caption);
        }
    }
    EXPECT_EQ(State("T1C2"), 6); // No changed nothing
    EXPECT_EQ(State("T0C0"), 4);
    EXPECT_TRUE(page->Watches().IsEmpty());
    // A command that was answered No must also release the page's lock on its way out.
    EXPECT_EQ(page->LockDepth(), 0);

    // Two spares: Make Available asks the plain question.
    ui->Clear();
    // With this second spare next to T1C2, removing one still leaves a spare, so the warning 8162
    // from the table gives way to a plain question.
    ui->Answer(IDYES);
    ASSERT_TRUE(form->SelectDevice(other));
    page->OnCommand(storagecmd::kMakeSpare);
    ASSERT_EQ(State(other.c_str()), 6);
    // Drops the box of Make Spare, so the count below concerns Make Available alone.
    ui->Clear();
    ui->Answer(IDNO);
    page->OnCommand(storagecmd::kMakeAvailable);
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(ui->Boxes()[0].text, "Are you sure you want to make the selected device available?");
    EXPECT_EQ(ui->Boxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
}

// With the controller selected there is no virtual disk to act on, and both commands have to
// return without asking or starting a watch.
TEST_F(StorageViewOnEmulator, VirtualDiskCommandsWithoutASelectionDoNotLoop)
{
    form->SelectController();
    page->OnCommand(storagecmd::kInitialize);
    page->OnCommand(storagecmd::kParityWithoutRepair);
    EXPECT_TRUE(ui->Boxes().empty());
    EXPECT_TRUE(page->Watches().IsEmpty());
}

// Starts a parity check on two drives: the RAID 1, where the start fails, and the intact RAID 5,
// where it succeeds.
TEST_F(StorageViewOnEmulator, AWatchWhoseStartFailedIsTakenOut)
{
    // A parity check of the RAID 1 with one member gone cannot start.
    MOStatusHandle s;
    ASSERT_TRUE(form->SelectDevice("T1C1"));
    ui->Answer(IDYES);
    page->OnCommand(storagecmd::kMakeFailed);
    ASSERT_EQ(State("T1C1"), 1);
    ASSERT_TRUE(form->SelectVirtualDisk(DriveName(1)));
    page->OnCommand(storagecmd::kParityWithoutRepair);
    // A watch left behind here would follow a check that is not running.
    EXPECT_TRUE(page->Watches().IsEmpty());
    // One that starts is followed.
    ASSERT_TRUE(form->SelectVirtualDisk(DriveName(0)));
    page->OnCommand(storagecmd::kParityWithoutRepair);
    const auto watches = page->Watches().Copy();
    // Fatal because the entry is read next. A count of one also shows that nothing remained from
    // the failed attempt on the other drive.
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0].kind, static_cast<std::uint32_t>(WatchParityAsked));
    // The watch identifies its drive by name.
    EXPECT_EQ(Str(watches[0].objectName), DriveName(0));
}

// Uses up the free storage behind the page's back and expects the command to stop at its message,
// with neither the page's nor the controller's lock held afterwards.
TEST_F(StorageViewOnEmulator, AddVirtualDiskIsRefusedWithoutRoomBeforeAnyLock)
{
    // Every available device made a spare: no storage left.
    MOStatusHandle s;
    CMOPhyDeviceList devices = controller->GetPhyDevices(s);
    // Sets the state directly in the emulator, so no confirmation box appears that would disturb
    // the count below. The emulator has its own code for a spare, 0x10, where the agent side
    // reports 6.
    for (CMOPhyDevice* d : devices)
        if (d->GetState(s) == 3)
            emulator->SetDeviceState(d->GetChannel(s), d->GetTarget(s), 0x10);
    MOStatusHandle r;
    // Makes the controller read the changed states; until then it could still count the devices as
    // available.
    controller->RefreshStatus(1, r);
    page->OnCommand(storagecmd::kAddVirtualDisk);
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(ui->Boxes()[0].text,
              "There is not enough physical storage left to create a virtual disk on this controller.");
    EXPECT_EQ(ui->Boxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_EQ(page->LockDepth(), 0);
    MOStatusHandle q;
    EXPECT_EQ(controller->GetConfigLocked(q), 0);
}

// Runs Clear twice, first refused and then confirmed, and checks the locks after the refusal as
// well as after the success.
TEST_F(StorageViewOnEmulator, ClearAsksUnderThePagesLockAndEmptiesTheForm)
{
    ui->Answer(IDNO);
    page->OnCommand(storagecmd::kClear);
    ASSERT_EQ(ui->Boxes().size(), 1u);
    // The low four bits of a box type choose its buttons, so the mask leaves icon and default
    // button out of the comparison.
    EXPECT_EQ(ui->Boxes()[0].type & 0xF, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(form->VirtualDiskList().GetItemCount(), 2);
    EXPECT_EQ(page->LockDepth(), 0);
    MOStatusHandle q;
    EXPECT_EQ(controller->GetConfigLocked(q), 0);

    ui->Clear();
    ui->Answer(IDYES);
    page->OnCommand(storagecmd::kClear);
    // The test does not refill the form itself, so the command must have emptied the list before
    // returning.
    EXPECT_EQ(form->VirtualDiskList().GetItemCount(), 0);
    MOStatusHandle r;
    controller->RefreshStatus(1, r);
    MOStatusHandle s;
    // After a fresh status read the agent side has no drives either, so it was not just the
    // display that was cleared.
    EXPECT_EQ(controller->GetLogDrives(s).Entries(), 0u);
    EXPECT_EQ(page->LockDepth(), 0);
}

// Builds a one-disk JBOD, breaks the disk and asks for a reconstruction, which has no redundant
// data to work from.
TEST_F(StorageViewOnEmulator, AReconstructionThatCannotStartShowsItsDialogAndLeavesNoWatch)
{
    // Created before the command so that the dialog it leads to is counted here.
    applettest::RecordingNotices notices;
    // A failed member of a JBOD: nothing to rebuild it from.
    std::string loose;
    {
        MOStatusHandle s;
        CMOPhyDeviceList devices = controller->GetPhyDevices(s);
        for (CMOPhyDevice* d : devices) {
            // Once loose is set the condition stays false, so a single device is used. State 3 is
            // an available device.
            if (loose.empty() && d->GetState(s) == 3) {
                loose = Str(storageview::DeviceLabel(d));
                CMOPhyDeviceList one;
                one.Append(d);
                MOStatusHandle c;
                // 7 stands for JBOD in the RAID level argument, the same value that RaidText turns
                // into that word.
                controller->CreateDriveGroup(one, 7, 100, 3, c);
                ASSERT_FALSE(c.HasError());
                // The disk fails after the group exists, which makes it a failed member and not a
                // failed loose disk.
                emulator->KillDevice(d->GetChannel(s), d->GetTarget(s));
            }
        }
    }
    ASSERT_FALSE(loose.empty());
    ASSERT_EQ(State(loose.c_str()), 1);
    ASSERT_TRUE(form->SelectDevice(loose));
    ui->Answer(IDYES);
    page->OnCommand(storagecmd::kStartReconstruct);
    ASSERT_FALSE(ui->Boxes().empty());
    // The last box is compared, since the confirmation comes before it, and by its beginning only.
    EXPECT_EQ(ui->Boxes().back().text.rfind("The selected device is a member of both non-redundant", 0), 0u);
    EXPECT_EQ(notices.reconstructs, 1);
    EXPECT_TRUE(page->Watches().IsEmpty());
}

// ------------------------------------------------------------ the form's face

namespace {

// The colour of a pixel of the picture in a grid cell.
COLORREF CellPixel(StorageFormView& form, long row, long col, int x, int y)
{
    CMSFlexGrid& grid = form.Grid();
    // The grid hands out the picture of its current cell, so the cell has to be made current
    // first. The old position is put back so that reading a pixel does not move it.
    const long savedRow = grid.GetRow();
    const long savedCol = grid.GetCol();
    grid.SetRow(row);
    grid.SetCol(col);
    CBitmap picture;
    const BOOL has = grid.GetCellPicture(picture);
    grid.SetRow(savedRow);
    grid.SetCol(savedCol);
    // CLR_INVALID is not a system colour, so a cell without a picture cannot pass for a dithered
    // one.
    return has ? picture.GetPixel(x, y) : CLR_INVALID;
}

// True when the cell's picture shows the system colour in every other pixel.
bool Dithered(StorageFormView& form, long row, long col, int colour)
{
    const COLORREF shade = GetSysColor(colour);
    // Pixels 0,0 and 1,1 must have the shade and 1,0 must not, as on a chessboard. The last
    // condition rejects a cell filled evenly with the colour.
    return CellPixel(form, row, col, 0, 0) == shade && CellPixel(form, row, col, 1, 1) == shade &&
           CellPixel(form, row, col, 1, 0) != shade;
}

// The middle of a grid cell in the grid's client pixels.
CPoint CellMiddle(StorageFormView& form, long row, long col)
{
    CMSFlexGrid& grid = form.Grid();
    const long t = CMSFlexGrid::kTwipsPerPixel;
    // The sum is formed in twips and divided once, which gives the whole pixels that mouse input
    // needs.
    return CPoint((grid.GetColPos(col) + grid.GetColWidth(col) / 2) / t,
                  (grid.GetRowPos(row) + grid.GetRowHeight(row) / 2) / t);
}

// Records the popup menus the form tracks instead of showing them.
class PopupRecorder {
public:
    PopupRecorder()
    {
        // The handler is process-wide and keeps a pointer to this recorder, so the object must
        // stay where it is while installed. Its answer 0 means that no entry was chosen, and no
        // command follows.
        hd::ui::PopupMenuHandler() = [this](CMenu* menu) -> UINT {
            std::vector<std::pair<UINT, UINT>> items; // id, state
            for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
                const UINT id = menu->GetMenuItemID(i);
                // Separators have the id 0 and are left out.
                if (id != 0)
                    items.emplace_back(id, menu->GetMenuState(id, MF_BYCOMMAND));
            }
            shown.push_back(items);
            return 0;
        };
    }
    // Takes the handler out before its pointer to this object becomes stale.
    ~PopupRecorder() { hd::ui::PopupMenuHandler() = nullptr; }
    // One list per tracked menu, copied while the menu exists, so it can be read after the menu is
    // gone.
    std::vector<std::vector<std::pair<UINT, UINT>>> shown;
};

bool HasItem(const std::vector<std::pair<UINT, UINT>>& items, UINT id)
{
    // Looks at the id alone, so a greyed entry counts as present.
    return std::any_of(items.begin(), items.end(), [id](const auto& item) { return item.first == id; });
}

} // namespace

// Changes the geometry of the open form directly, including the size used when no controller is
// known.
TEST_F(StorageViewOnEmulator, GridGeometryFollowsTheController)
{
    struct Case {
        // The base shifts the channel numbers in the row headers and nothing else: two channels
        // with base 1 are labelled 1 and 2 but still take three rows.
        int channels, targets, base;
        long rows, cols;
        const char *firstRow, *lastRow;
    };
    const Case cases[] = {
        {2, 7, 0, 3, 8, "0", "1"},
        {2, 7, 1, 3, 8, "1", "2"},
        {3, 7, 0, 4, 8, "0", "2"},
        {0, 0, 0, 1, 1, "", ""}, // no controller known yet: the headers only
    };
    for (const Case& c : cases) {
        form->EmptyGrid();
        form->SetGeometry(c.channels, c.targets, c.base);
        // One header row comes on top of the channels and one header column on top of the targets:
        // 3 channels and 7 targets give 4 by 8.
        EXPECT_EQ(form->Grid().GetRows(), c.rows);
        EXPECT_EQ(form->Grid().GetCols(), c.cols);
        // Without channels the grid is the header cell alone, and row 1 or column 7 would lie
        // outside it.
        if (c.channels > 0) {
            EXPECT_EQ(std::string(form->Grid().GetTextMatrix(1, 0)), c.firstRow);
            EXPECT_EQ(std::string(form->Grid().GetTextMatrix(c.channels, 0)), c.lastRow);
            EXPECT_EQ(std::string(form->Grid().GetTextMatrix(0, 7)), "6");
            // The cells share the grid out: every cell wider than the header column.
            EXPECT_GT(form->Grid().GetColWidth(1), form->Grid().GetColWidth(0));
            EXPECT_EQ(form->Grid().GetColWidth(1), form->Grid().GetColWidth(c.targets));
            EXPECT_FALSE(form->PlaceDevice(c.channels, 0, 0, "T0Cx")); // channel = channel count
        }
    }
}

TEST_F(StorageViewOnEmulator, PicturesOfTheDefaultPresetAndAfterAFailure)
{
    const std::string raid5 = DriveName(0);
    const std::string raid1 = DriveName(1);
    // Finds the drive by its name in the list and gives its picture index, or -1 when it is not
    // listed, which no expected value equals.
    auto listImage = [&](const std::string& name) {
        LVFINDINFO find;
        find.psz = name.c_str();
        const int item = form->VirtualDiskList().FindItem(&find);
        return item < 0 ? -1 : form->VirtualDiskList().GetItemImage(item);
    };
    EXPECT_EQ(listImage(raid5), 3);
    EXPECT_EQ(listImage(raid1), 1);
    EXPECT_EQ(view->DeviceImageByLabel("T1C2"), 8); // the spare
    bool available = false;
    for (const DeviceCell& cell : form->DeviceCells())
        available = available || view->DeviceImageByLabel(FNCString(cell.name.c_str())) == 4;
    EXPECT_TRUE(available);

    // Channel 0, target 0 is T0C0, a member of the RAID 5 drive.
    emulator->KillDevice(0, 0);
    // Called for the status read it makes; its result is not needed. The form is filled
    // afterwards, so it sees the failed device.
    State("T0C0");
    form->ApplyFormUpdate(0);
    EXPECT_EQ(view->DeviceImageByLabel("T0C0"), 3);
    // The list picture reflects the level and the condition together: the RAID 5 drive changes
    // from 3 to 13.
    EXPECT_EQ(listImage(raid5), 13); // reduced
}

// Uses real mouse input on the grid, the list and the form, so the path from click to selection
// and drawing is covered as well.
TEST_F(StorageViewOnEmulator, ClicksSelectAndMarkWithDitheredPictures)
{
    form->ShowForm();
    hd::ui::ProcessEvents();
    // A click on DISK000 highlights its cell and marks the RAID 5 drive in the list.
    hdtest::input::Click(form->Grid().m_hWnd, CellMiddle(*form, 1, 1));
    EXPECT_EQ(form->GetSelectionKind(), SelectionKind::Device);
    EXPECT_EQ(form->GetSelectedDevice(), "T0C0");
    EXPECT_TRUE(Dithered(*form, 1, 1, COLOR_HIGHLIGHT));
    EXPECT_FALSE(form->IsControllerDrawnSelected());
    const std::string raid5 = DriveName(0);
    LVFINDINFO find;
    find.psz = raid5.c_str();
    const int item = form->VirtualDiskList().FindItem(&find);
    ASSERT_GE(item, 0);
    // The second argument is a mask, so other state bits such as focus do not enter the
    // comparison.
    EXPECT_EQ(form->VirtualDiskList().GetItemState(item, LVIS_SELECTED), LVIS_SELECTED);

    // A click on the RAID 5 item marks its three members; the cell is plain again.
    CRect box;
    ASSERT_TRUE(form->VirtualDiskList().GetItemRect(item, &box, LVIR_BOUNDS));
    hdtest::input::Click(form->VirtualDiskList().m_hWnd, box.CenterPoint());
    EXPECT_EQ(form->GetSelectionKind(), SelectionKind::VirtualDisk);
    EXPECT_EQ(form->GetSelectedVirtualDisk(), raid5);
    // These values go in as grid rows of column 1, which are channels 0 to 2 of target 0.
    for (long col : {1, 2, 3})
        EXPECT_TRUE(Dithered(*form, col, 1, COLOR_ACTIVECAPTION)) << col; // T0C0, T0C1, T0C2
    // Row 1, column 4 is T3C0, which does not belong to the RAID 5 drive.
    EXPECT_FALSE(Dithered(*form, 1, 4, COLOR_ACTIVECAPTION));
    hd::ui::SaveScreenshotIfAsked(form->m_hWnd, "storage-form-marks");

    // Empty form space selects the controller.
    hdtest::input::Click(form->m_hWnd, POINT{3, 3});
    EXPECT_EQ(form->GetSelectionKind(), SelectionKind::Controller);
    EXPECT_TRUE(form->IsControllerDrawnSelected());
    EXPECT_TRUE(form->MarkedCells().empty());
    EXPECT_EQ(form->VirtualDiskList().GetSelectedCount(), 0u);
}

// The selection made beforehand decides what the menu offers, because the click itself falls on a
// cell without a device.
TEST_F(StorageViewOnEmulator, ARightClickOnAnEmptyCellOpensTheDeviceMenuOnce)
{
    form->ShowForm();
    hd::ui::ProcessEvents();
    PopupRecorder popups;
    ASSERT_TRUE(form->SelectDevice("T0C0")); // an idle disk
    ASSERT_TRUE(form->DeviceAt(1, 7).empty());
    CPoint at = CellMiddle(*form, 1, 7);
    // A context menu message carries screen coordinates, while CellMiddle gives those of the grid.
    form->Grid().ClientToScreen(&at);
    // The grid hands the context menu request up to the form.
    form->Grid().SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(form->Grid().m_hWnd), MAKELPARAM(at.x, at.y));
    // The request passes from the grid to the form, and a count of one shows that it is not
    // handled at both places.
    ASSERT_EQ(popups.shown.size(), 1u);
    EXPECT_EQ(form->GetSelectedDevice(), "T0C0"); // the empty cell selects nothing
    const auto& items = popups.shown[0];
    EXPECT_TRUE(HasItem(items, 9304));  // Start Reconstructing
    EXPECT_FALSE(HasItem(items, 9311)); // Stop Reconstructing: removed, nothing is reconstructing
    EXPECT_TRUE(HasItem(items, 9307));
    EXPECT_TRUE(HasItem(items, 9029));
    // A right button release alone opens nothing more.
    form->SendMessage(WM_RBUTTONUP, 0, 0);
    EXPECT_EQ(popups.shown.size(), 1u);
    // Over no control: no menu.
    CPoint nowhere(2, 2);
    form->ClientToScreen(&nowhere);
    EXPECT_EQ(form->ShowPopupMenu(nowhere), 0u);
    // The recorder's own answer is 0 too, so this unchanged count is what proves that no menu was
    // tracked.
    EXPECT_EQ(popups.shown.size(), 1u);
}

// Puts a test framework in place of the host and reads back the text the form sends to its status
// bar.
TEST_F(StorageViewOnEmulator, MovingOverADeviceDescribesItInTheStatusBar)
{
    auto* host = new hosttest::HostFramework;
    GetAppletContext().SetFramework(host);
    form->ShowForm();
    hd::ui::ProcessEvents();
    CRect grid;
    form->Grid().GetWindowRect(&grid);
    CPoint at = CellMiddle(*form, 1, 1);
    // Adding the grid's window corner turns grid pixels into screen pixels, which ScreenToClient
    // then turns into those of the form.
    at.x += grid.left;
    at.y += grid.top;
    form->ScreenToClient(&at);
    form->ShowDescriptionAt(at);
    EXPECT_EQ(form->MouseRow(), 1);
    EXPECT_EQ(form->MouseCol(), 1);
    const std::string expected = Str(view->DeviceDescription("T0C0"));
    // The text is copied first, then the context lets go of the framework, and the test's
    // reference is released last. The comparison waits until the cleanup is done.
    const std::string shown = host->StatusText();
    GetAppletContext().SetFramework(nullptr);
    host->Release();
    EXPECT_EQ(shown, expected);
}

// Posts the update message as the form would receive it in use and counts the paints it causes.
TEST_F(StorageViewOnEmulator, EachFormUpdateRepaintsTheGridOnce)
{
    form->ShowForm();
    hd::ui::ProcessEvents();
    for (std::uint32_t kind : {0u, 8u, 9u, 10u}) {
        // Paints still pending from earlier work are carried out first; otherwise they would be
        // counted with those of this update.
        hd::ui::ProcessEvents();
        const long before = form->Grid().GetPaintCount();
        form->PostMessage(WM_STORAGE_FORM_UPDATE, kind, 0);
        hd::ui::ProcessEvents();
        EXPECT_EQ(form->Grid().GetPaintCount(), before + 1) << kind;
        EXPECT_EQ(form->DeviceCells().size(), 12u) << kind;
    }
}

TEST_F(StorageViewOnEmulator, TheLegendCommandShowsAndHidesOneWindow)
{
    // The command toggles, so three calls show, hide and show the legend. 8 is the value for
    // visible, not a plain 1.
    const std::vector<int> visible = {8, 0, 8};
    for (int expected : visible) {
        page->OnCommand(9028);
        EXPECT_EQ(form->IsLegendVisible(), expected);
        char text[64] = {};
        LONG newCommand = 0;
        EXPECT_EQ(view->GetHostCommandStatus(9028, text, sizeof text, &newCommand), expected ? 3 : 1);
    }
    ASSERT_NE(form->Legend(), nullptr);
    // Still 1 after the second showing: the window is filled once and afterwards only hidden and
    // shown.
    EXPECT_EQ(form->Legend()->FillCount(), 1);
    // Every word of the legend reads whole.
    EXPECT_EQ(hdtest::TextsThatDoNotFit(*form->Legend()), std::vector<std::string>{});
    hd::ui::SaveScreenshotIfAsked(form->Legend()->m_hWnd, "storage-legend");
}

// Follows both ways to help, the F1 key on a control and the framework's command help, as far as
// the call to the UI service.
TEST_F(StorageViewOnEmulator, F1OnTheGridAsksForItsPopupHelp)
{
    form->ShowForm();
    form->Grid().SetFocus();
    hd::ui::ProcessEvents();
    ui->Clear();
    hd::ui::SimulateKeyPress(form->Grid().m_hWnd, VK_F1);
    std::vector<hd::ui::RecordingUiService::Call> helps;
    // Other recorded calls are skipped so that the count concerns help requests alone.
    for (const auto& call : ui->Calls())
        if (call.kind == hd::ui::RecordingUiService::Call::Help)
            helps.push_back(call);
    ASSERT_EQ(helps.size(), 1u);
    EXPECT_EQ(helps[0].type, HELP_CONTEXTPOPUP);
    EXPECT_EQ(helps[0].data, static_cast<ULONG_PTR>(IDC_DEVICE_GRID));
    // What's This at the controller picture, and the framework's command help.
    ui->Clear();
    form->SendMessage(WM_COMMANDHELP, 0, 4711);
    ASSERT_EQ(ui->Calls().size(), 1u);
    // The context number from the message's second parameter is passed on unchanged.
    EXPECT_EQ(ui->Calls()[0].data, 4711u);
}

// Sends the command as a window message to the form, the way a menu choice arrives, instead of
// calling the page.
TEST_F(StorageViewOnEmulator, ClearThroughThePageTakesTheLockAndEmptiesTheForm)
{
    struct Case {
        int answer;
        int items;
        std::size_t cells;
    };
    // No has to come first, because Yes leaves nothing for a second round to keep.
    for (const Case& c : {Case{IDNO, 2, 12}, Case{IDYES, 0, 0}}) {
        ui->Clear();
        ui->Answer(c.answer);
        form->SendMessage(WM_COMMAND, 9312, 0);
        const auto boxes = ui->Boxes();
        ASSERT_GE(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Str(LoadZqlinkString(8136)));
        EXPECT_EQ(form->VirtualDiskList().GetItemCount(), c.items);
        EXPECT_EQ(form->DeviceCells().size(), c.cells);
        EXPECT_EQ(page->LockDepth(), 0); // the lock is let go again
    }
    // Checked after the confirmed round: the drives are gone from the emulated controller as well
    // as from the form.
    EXPECT_EQ(emulator->SystemDriveCount(), 0);
}
