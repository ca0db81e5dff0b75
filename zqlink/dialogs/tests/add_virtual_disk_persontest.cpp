// The Add Virtual Disk dialog, its confirmation and its options, run by the
// presenter over the agent side's controller on the in-process emulator. The
// dialogs are driven from their init hooks, nested ones included; the UI
// recorder answers the boxes.
#include "support/DialogDriver.h"
#include "support/EmulatedView.h"

#include "platform/net/Resolver.h"
#include "platform/registry/Profile.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "platform/win32/Module.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/agent/MOServers.h"
#include "zqlink/applet/AddVirtualDiskPresenter.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/dialogs/AddVirtualDiskDialog.h"
#include "zqlink/dialogs/AddVirtualDiskOptions.h"
#include "zqlink/dialogs/AddVirtualDiskPresenterImpl.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/remote/MOSocketServer.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "QtInput.h"
#include "TextFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using hd::zq410::DeviceSpec;
using hd::zq410::Emulator;
using hd::zq410::EmulatorOptions;
using namespace avd;

namespace {

// Copies Length() characters from Data(), so the result does not depend on where a terminator
// stands.
std::string Str(const FNCString& s) { return std::string(s.Data(), s.Length()); }

// Reads what the control shows at this moment, which can differ from the dialog's own value: after
// a size is typed, the tests compare this text and GetCapacityMB() separately.
std::string ItemText(CWnd& d, int id)
{
    CString text;
    d.GetDlgItemText(id, text);
    return static_cast<LPCSTR>(text);
}

// Sends the dialog the click notification straight away; the button itself is never pressed. A
// unit radio or check box must therefore be set with CheckDlgButton first, while the vertex
// buttons are checked by the dialog's handler. A disabled button's handler is reached as well, so
// the dialog has to refuse it by itself.
void Click(CWnd& d, int id) { d.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// Replaces the capacity text by typing it.
void Type(CWnd& d, const std::string& text)
{
    CWnd* edit = d.GetDlgItem(IDC_CAPACITY);
    edit->SetWindowText("");
    // The characters go in one by one as WM_CHAR, so each passes the box's filter as a key would.
    // The cast keeps a character above 127 from turning into a huge, sign-extended WPARAM.
    for (char c : text)
        edit->SendMessage(WM_CHAR, static_cast<unsigned char>(c), 0);
}

// The texts of column 0 from top to bottom. Comparisons with it check the order of the rows as
// well as their names.
std::vector<std::string> Rows(StorageList& list)
{
    std::vector<std::string> rows;
    for (int i = 0; i < list.GetItemCount(); ++i)
        rows.push_back(static_cast<LPCSTR>(list.GetItemText(i, 0)));
    return rows;
}

// Makes the named rows the whole selection. A name that is not in the list is passed over
// silently, so a misspelt one shows up only in the checks that follow.
void Select(StorageList& list, const std::vector<std::string>& names)
{
    // Index -1 addresses all rows: without this, rows selected by an earlier step would be moved
    // along with the new ones.
    list.SetItemState(-1, 0, LVIS_SELECTED);
    for (int i = 0; i < list.GetItemCount(); ++i) {
        for (const std::string& name : names) {
            if (name == static_cast<LPCSTR>(list.GetItemText(i, 0)))
                list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
        }
    }
}

// The entries in the box's own order and with their exact text. "Mirrored Device Group (RAID 1) "
// ends in a space, which the comparisons have to carry too.
std::vector<std::string> ComboTexts(CComboBox& combo)
{
    std::vector<std::string> texts;
    for (int i = 0; i < combo.GetCount(); ++i) {
        CString t;
        combo.GetLBText(i, t);
        texts.push_back(static_cast<LPCSTR>(t));
    }
    return texts;
}

// Runs the dialog against a fresh emulated controller. A test picks the devices and the saved
// mode, calls MakePresenter, registers any confirmation hook and then calls Run, whose callback
// acts inside the modal dialog. Afterwards the presenter holds the choice, and the test can create
// the disk from it.
class AvdTest : public hosttest::EmulatedControllerTest {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget exists, so this comes ahead of
        // anything that could open a dialog.
        hd::ui::EnsureApplication();
        // As fast as the 30 s exchanges between the client and the object
        // server allow on a loaded machine.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000));
        // A fatal assertion inside StartServer leaves only that function; the wrapper makes SetUp
        // stop too instead of going on without a server.
        ASSERT_NO_FATAL_FAILURE(StartServer("agenthost"));
        // The mode is kept in the profile, where a dialog that was switched leaves its last one.
        // Each test therefore starts from basic and calls Mode(0) when it wants advanced.
        Mode(1);
    }

    // Goes down in the reverse order of use: the hooks, which can refer to a test's locals, then
    // the presenter, which was given the node, then the node, which was given the controller, and
    // the server last.
    void TearDown() override
    {
        hd::ui::ClearDialogInitActions();
        presenter.reset();
        node.reset();
        StopServer();
        hd::ui::ProcessEvents();
    }

    // 1 is basic and 0 is advanced. It has to be set before the dialog opens to have an effect on
    // it.
    static void Mode(int mode) { hd::RegistryProfile("Tavimor", "Helmdeck").WriteProfileInt("AVD", "mode", mode); }

    // Drops the status, so callers can tell a failure only by the null pointer and must check for
    // it.
    CMOController* Open()
    {
        MOStatusHandle status;
        return OpenController(status);
    }

    // The presenter of the page's command, for the controller.
    void MakePresenter()
    {
        // A controller the test has opened already is kept: GroupsTest makes its drive groups on
        // it first. Devices added to the emulator for a test go in before this call.
        if (!controller.Get()) {
            ASSERT_NE(Open(), nullptr);
        }
        // Assigning here destroys the previous node while an earlier presenter would still hold
        // its address. A test that calls MakePresenter again resets the presenter first.
        node = std::make_unique<ControllerNode>("ZQ410", controller.Get(), nullptr);
        presenter = AddVirtualDiskPresenter::Create(node.get(), nullptr);
        ASSERT_NE(presenter, nullptr);
    }

    // Runs the dialog with `drive` acting on it once it is up; whether it ended with OK.
    bool Run(std::function<void(AddVirtualDiskDialog&)> drive)
    {
        // The hook has to be in place before RunDialog, which does not return until the dialog has
        // ended. It holds its own copy of the callback.
        hd::ui::OnDialogInitialised(IDD_ADD_VIRTUAL_DISK, [drive](CDialog& d) {
            auto& dlg = dynamic_cast<AddVirtualDiskDialog&>(d);
            // A fatal assertion in the callback leaves only the callback. The cancel below still
            // runs then, so a failed test ends instead of waiting in the modal loop.
            drive(dlg);
            // Whatever the test left open ends here.
            if (d.IsModal())
                d.SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        return presenter->RunDialog();
    }

    // The dialog in advanced mode on the default preset, with DISK020 added
    // to the new disk by hand before `drive` acts on it.
    void RunWithDisk020Added(std::function<void(AddVirtualDiskDialog&)> drive)
    {
        // The preset and the mode are settled before the presenter is made, and the dialog then
        // opens in advanced mode with its lists in view.
        Preset("default");
        Mode(0);
        ASSERT_NO_FATAL_FAILURE(MakePresenter());
        Run([&](AddVirtualDiskDialog& d) {
            // From here on the dialog counts as changed by hand: AdvancedChanges() is true, one
            // disk is chosen and the level is JBOD, the only one offered for a single disk.
            Select(d.AvailableList(), {"DISK020"});
            Click(d, IDC_ADD);
            drive(d);
        });
    }

    // The next confirmation is looked at and then ended with the button.
    void OnConfirm(int button, std::function<void(AddVirtualDiskConfirmDialog&)> look = {})
    {
        // Has to be called before the click on OK, because that click runs the confirmation to its
        // end before it returns. The button and the callback are captured by value since the hook
        // outlives this call. IDOK accepts, IDC_GO_BACK returns to the Add dialog and IDCANCEL
        // ends both.
        hd::ui::OnDialogInitialised(IDD_CONFIRM, [button, look](CDialog& d) {
            auto& confirm = dynamic_cast<AddVirtualDiskConfirmDialog&>(d);
            if (look)
                look(confirm);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        });
    }

    // The lists name a device by the same two numbers: Device(0, 2) is the row DISK020 and
    // Device(1, 2) is DISK120.
    CMOPhyDevice* Device(int c, int t) { return controller->FindPhyDevice(c, t); }

    // Records message boxes, beeps and help calls instead of showing them. Answer() must be given
    // before the step that asks, and Clear() is called before a step so that Boxes() counts only
    // what that step raised.
    hd::ui::ScopedRecordingUi ui;
    // Declared before the presenter, so that even without TearDown the presenter, which uses the
    // node, is destroyed first.
    std::unique_ptr<ControllerNode> node;
    std::unique_ptr<AddVirtualDiskPresenter> presenter;
};

// ---------------------------------------------------------------------------

TEST(CapacityText, GigabytesAreExactDecimalsAndMegabytesSaturate)
{
    // Unit 0 is MB and unit 1 is GB, with 1 GB as 1000 MB. Digits past the third decimal are cut
    // and not rounded, so "1.2349" gives 1234. A number too large for 32 bits stops at 0x7FFFFFFF
    // and still counts as valid; text without a digit does not.
    struct Case {
        const char* text;
        int unit;
        bool ok;
        std::int32_t mb;
    } cases[] = {
        {"1.5", 1, true, 1500},       {"1.234", 1, true, 1234},      {"1.2349", 1, true, 1234},
        {"32.768", 1, true, 32768},   {".5", 1, true, 500},          {"2.", 1, true, 2000},
        {"", 1, false, 0},            {".", 1, false, 0},            {"x", 0, false, 0},
        {"1024", 0, true, 1024},      {"40000", 0, true, 40000},     {"999999999999999", 0, true, 0x7FFFFFFF},
        {"99999999999.999", 1, true, 0x7FFFFFFF}, {"0", 0, true, 0},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a parser that reports success without storing a value fails the
        // comparison below. After a failure the value is not looked at.
        std::int32_t mb = -1;
        EXPECT_EQ(ParseCapacity(c.text, c.unit, mb), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(mb, c.mb) << c.text;
        }
    }
    // The way back uses the same factor of 1000 and pads to three decimals: 1024 MB reads "1.024"
    // and not "1.000".
    EXPECT_EQ(FormatCapacity(1500, 1), "1.500");
    EXPECT_EQ(FormatCapacity(1500, 0), "1500");
    EXPECT_EQ(FormatCapacity(1024, 1), "1.024");
}

TEST(SummaryPictures, ByRaidCodeAndInitialisation)
{
    // The expected pictures fit a base picture per RAID code plus 20 while initialising. Code 3
    // has no text and falls back to picture 0, so with initialisation it gives 20; code 7 with
    // initialisation gives 24.
    struct Case {
        std::uint32_t raid, init;
        int image;
        bool text;
    } cases[] = {{0, 0, 0, true}, {1, 0, 1, true}, {6, 0, 2, true}, {5, 0, 3, true}, {7, 1, 24, true},
                 {2, 0, 0, false}, {3, 1, 20, false}, {4, 0, 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(SummaryImageIndex(c.raid, c.init), c.image) << c.raid;
        EXPECT_EQ(SummaryRaidText(c.raid).Length() > 0, c.text) << c.raid;
    }
}

TEST_F(AvdTest, DefaultPresetVertexThreeCreatesARaid5OfTheLargeDisks)
{
    Preset("default");
    MakePresenter();
    std::string description;
    std::vector<std::string> target;
    // Registered before Run, because the confirmation opens inside the click on OK further down.
    // The same values are checked again on the presenter after the dialog has closed.
    OnConfirm(IDOK, [&](AddVirtualDiskConfirmDialog& c) {
        EXPECT_EQ(c.raid, "5 (Striped Parity Device Group)");
        EXPECT_EQ(c.capacity, "18431 MB");
        EXPECT_EQ(c.state, "Good");
        EXPECT_EQ(c.cache, "Write-through cache enabled");
        EXPECT_EQ(c.group, "DevGrpC");
        EXPECT_EQ(c.members, (std::vector<std::string>{"DISK030", "DISK130", "DISK230"}));
        EXPECT_EQ(c.diskImage, 3);
        EXPECT_EQ(ItemText(c, IDC_SUMMARY_CAPACITY), "18431 MB");
        hd::ui::SaveScreenshotIfAsked(c.m_hWnd, "add_virtual_disk_confirmation");
    });
    const bool ok = Run([&](AddVirtualDiskDialog& d) {
        EXPECT_TRUE(d.IsBasicMode());
        // SelectedVertex() answers 0 here although no button is checked, so it cannot tell "none
        // yet" from "the first". The loop below looks at the buttons themselves.
        EXPECT_EQ(d.SelectedVertex(), 0); // none checked yet
        // The button ids do not follow the vertex order: vertex 0 is 8515, vertex 2 is 8517,
        // vertex 3 is 8520 and vertex 5 is 8518. VertexButton() gives the id for an index.
        for (int v = 0; v < 7; ++v) {
            const bool enabled = v == 0 || v == 2 || v == 3 || v == 5;
            EXPECT_EQ(d.GetDlgItem(VertexButton(v))->IsWindowEnabled() != 0, enabled) << v;
            EXPECT_EQ(d.IsDlgButtonChecked(VertexButton(v)), 0u) << v;
        }
        EXPECT_EQ(ItemText(d, IDC_DESCRIPTION), "Select a virtual disk characteristic.");
        EXPECT_FALSE(d.GetDlgItem(IDC_CAPACITY)->IsWindowEnabled());
        // One click fills everything: the description, the limits, the capacity at its maximum and
        // the list of disks. RAID 5 over three disks gives the space of two, so 18431 MB takes
        // about 9216 MB of each.
        Click(d, 8520);
        EXPECT_EQ(d.SelectedVertex(), 3);
        EXPECT_EQ(d.IsDlgButtonChecked(8520), 1u);
        description = ItemText(d, IDC_DESCRIPTION);
        EXPECT_EQ(ItemText(d, IDC_MINIMUM), "1");
        EXPECT_EQ(ItemText(d, IDC_MAXIMUM), "18431");
        EXPECT_EQ(ItemText(d, IDC_CAPACITY), "18431");
        EXPECT_TRUE(d.GetDlgItem(IDC_CAPACITY)->IsWindowEnabled());
        target = Rows(d.TargetList());
        // The three chosen disks have left this list, and the other three stay available.
        EXPECT_EQ(d.AvailableList().GetItemCount(), 3);
        Click(d, IDOK);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(description, "Creates a high speed virtual disk with high availability (RAID 5).");
    EXPECT_EQ(target, (std::vector<std::string>{"DISK030", "DISK130", "DISK230"}));
    // The choice is either whole devices or a group's free partition, and the other list stays
    // empty. This decides which call creates the disk: CreateDriveGroup here, CreateLogDrive in
    // the group test.
    EXPECT_EQ(presenter->CopyDeviceList().Entries(), 3u);
    EXPECT_TRUE(presenter->CopyVirtualDiskList().IsEmpty());
    EXPECT_EQ(presenter->GetRaidCode(), 5u);
    EXPECT_EQ(presenter->GetRequestedSize(), 18431);
    EXPECT_EQ(presenter->GetRequestedCapacity(), 18431);
    // 3 is write-through, the mode a new disk gets unless the options change it; 2 is write-back.
    EXPECT_EQ(presenter->GetCacheMode(), 3u);
    EXPECT_EQ(presenter->GetInitialize(), 0u);

    // What the Storage Page then asks of the controller succeeds.
    MOStatusHandle s;
    CMOLogDrive* made = controller->CreateDriveGroup(presenter->CopyDeviceList(), presenter->GetRaidCode(),
                                                     presenter->GetRequestedSize(), presenter->GetCacheMode(), s);
    ASSERT_NE(made, nullptr);
    // The size comes in blocks of 512 bytes. 2048 of them make a megabyte, hence the shift by 11.
    EXPECT_EQ(made->GetSize(s) >> 11, 18431u);
}

TEST_F(AvdTest, BestFitFollowsTheTypedSize)
{
    Preset("default");
    MakePresenter();
    Run([&](AddVirtualDiskDialog& d) {
        Click(d, 8520);
        // Three disks of about 2 GB give roughly 4095 MB as RAID 5, so 4000 MB still fits them and
        // the larger disks are given back.
        Type(d, "4000");
        EXPECT_EQ(d.GetCapacityMB(), 4000);
        EXPECT_EQ(Rows(d.TargetList()), (std::vector<std::string>{"DISK020", "DISK120", "DISK220"}));
        EXPECT_EQ(presenter->ChosenDevices().Entries(), 3u);
        // Only the larger disks can hold this size. The count of three below shows that the new
        // choice replaced the old one and was not added to it.
        Type(d, "18431");
        EXPECT_EQ(Rows(d.TargetList()), (std::vector<std::string>{"DISK030", "DISK130", "DISK230"}));
        EXPECT_EQ(presenter->ChosenDevices().Entries(), 3u);
    });
}

TEST_F(AvdTest, UnitsAndTheCapacityFilter)
{
    Preset("default");
    MakePresenter();
    Run([&](AddVirtualDiskDialog& d) {
        Click(d, 8520);
        Type(d, "1024");
        // Click() does not move the radio's mark, so both radios are set by hand first; the
        // handler then finds the state a real click would have left.
        d.CheckDlgButton(IDC_UNIT_MB, 0);
        d.CheckDlgButton(IDC_UNIT_GB, 1);
        Click(d, IDC_UNIT_GB);
        EXPECT_EQ(d.Unit(), 1);
        EXPECT_EQ(ItemText(d, IDC_CAPACITY), "1.024");
        EXPECT_EQ(ItemText(d, IDC_EDIT_UNIT), "GB");
        EXPECT_EQ(ItemText(d, IDC_MAXIMUM), "18.431");
        // The cells show the new unit: the 2 GB disks' last block is 0x3FFFFF.
        StorageList& target = d.TargetList();
        ASSERT_EQ(Rows(target), (std::vector<std::string>{"DISK020", "DISK120", "DISK220"}));
        // 0x3FFFFF as the last block is just short of 2048 MB. The cell cuts the fraction, which
        // gives 2047 MB and so 2.047 GB.
        EXPECT_EQ(std::string(target.GetItemText(0, 3)), "2.047 GB");

        Type(d, "1.5");
        EXPECT_EQ(d.GetCapacityMB(), 1500);
        Type(d, "1.234");
        EXPECT_EQ(d.GetCapacityMB(), 1234);
        ui->Clear();
        // A fourth decimal is refused with a message, and neither the text nor the size behind it
        // changes. The box was cleared before so that only this key is counted.
        d.GetDlgItem(IDC_CAPACITY)->SendMessage(WM_CHAR, '5', 0);
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(ui->Boxes()[0].text, "Please limit the precision to three decimal places.");
        EXPECT_EQ(ItemText(d, IDC_CAPACITY), "1.234");
        EXPECT_EQ(d.GetCapacityMB(), 1234);

        d.CheckDlgButton(IDC_UNIT_GB, 0);
        d.CheckDlgButton(IDC_UNIT_MB, 1);
        Click(d, IDC_UNIT_MB);
        EXPECT_EQ(ItemText(d, IDC_CAPACITY), "1234");
        ui->Clear();
        // In MB the box takes digits only. A point or a letter gives a beep and no message, and
        // the text stays.
        d.GetDlgItem(IDC_CAPACITY)->SendMessage(WM_CHAR, '.', 0);
        d.GetDlgItem(IDC_CAPACITY)->SendMessage(WM_CHAR, 'k', 0);
        int beeps = 0;
        for (const auto& call : ui->Calls())
            beeps += call.kind == hd::ui::RecordingUiService::Call::Beep;
        EXPECT_EQ(beeps, 2);
        EXPECT_EQ(ItemText(d, IDC_CAPACITY), "1234");
    });
}

// Replaces the capacity text as a person does: a click into the box, Ctrl+A
// and the keys.
void TypeCapacity(AddVirtualDiskDialog& d, const std::string& text)
{
    // These are real mouse and key events, so the dialog must be shown before this is called;
    // Type() above sends its messages to the box directly and works without that.
    CWnd* edit = d.GetDlgItem(IDC_CAPACITY);
    hdtest::input::Click(edit->m_hWnd, hdtest::input::Middle(edit->m_hWnd));
    hdtest::input::Key(edit->m_hWnd, Qt::Key_A, Qt::ControlModifier);
    // With no text there would be no key to replace the selected number, and it would stay; Delete
    // empties the box.
    if (text.empty())
        hdtest::input::Key(edit->m_hWnd, Qt::Key_Delete);
    else
        hdtest::input::Type(edit->m_hWnd, text);
}

// "Device group member devices" lists the members of what is chosen now:
// a vertex, a size that picks another choice of it, another vertex, each
// clicked and typed as a person does, in basic mode and then seen in
// advanced mode.
TEST_F(AvdTest, TheMemberDevicesFollowTheChoiceOfEachVertexAndSize)
{
    Preset("default");
    // A mirror of a quarter of DISK020 and DISK220: its group keeps free space.
    emulator->CreateSystemDrive(1, {{0, 2}, {2, 2}}, 0x100000);
    // Opens the controller only now, after the mirror was made on the emulator. The mirror takes
    // 0x100000 blocks, 512 MB, of each disk of about 2048 MB, so the group has room for the 1500
    // MB typed below.
    MakePresenter();
    // A snapshot by value: the dialog and its controls are gone by the time the checks after Run
    // look at it.
    struct Seen {
        std::string members; // the member text and what the box shows
        std::string shown;
        bool enabled;
        std::vector<std::string> target;
    };
    auto look = [](AddVirtualDiskDialog& d) {
        return Seen{d.MemberText(), ItemText(d, IDC_MEMBERS), d.GetDlgItem(IDC_MEMBERS)->IsWindowEnabled() != 0,
                    Rows(d.TargetList())};
    };
    std::vector<Seen> seen;
    Run([&](AddVirtualDiskDialog& d) {
        // The mouse events below need a window on the screen; the init hook runs before the dialog
        // is shown.
        d.ShowWindow(SW_SHOW);
        ASSERT_TRUE(hdtest::input::ClickControl(d, 8515)); // the top vertex
        ASSERT_TRUE(hdtest::input::ClickControl(d, IDC_UNIT_GB));
        EXPECT_EQ(d.Unit(), 1);
        TypeCapacity(d, "1.5");
        EXPECT_EQ(d.GetCapacityMB(), 1500);
        seen.push_back(look(d)); // the group's free space fits best
        ASSERT_TRUE(hdtest::input::ClickControl(d, 8520)); // the fourth vertex
        EXPECT_EQ(d.SelectedVertex(), 3);
        seen.push_back(look(d));
        ASSERT_TRUE(hdtest::input::ClickControl(d, IDC_MODE));
        EXPECT_FALSE(d.IsBasicMode());
        seen.push_back(look(d));
    });
    // A failed assertion in the callback only leaves the callback early. This count notices that
    // before the entries are used.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].members, "DISK020, DISK220");
    EXPECT_EQ(seen[0].shown, "DISK020, DISK220");
    EXPECT_TRUE(seen[0].enabled);
    const std::vector<std::string> disks{"DISK030", "DISK130", "DISK230"};
    // Both later snapshots show whole disks chosen instead of the group: once after the change of
    // vertex and once after the change of mode. The group's members must be gone from the text and
    // from the box, and the box must be disabled.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].target, disks);
        EXPECT_EQ(seen[i].members, "");
        EXPECT_EQ(seen[i].shown, "");
        EXPECT_FALSE(seen[i].enabled);
    }
}

// A unit changed over a capacity box without a number says that a size of
// at least the minimum is wanted; a number is read without a word.
TEST_F(AvdTest, AUnitChangedOverNoNumberAsksForASizeOfAtLeastTheMinimum)
{
    Preset("default");
    MakePresenter();
    // The cases below keep pointers into this string, so it has to live as long as they do. The
    // space at its end is part of the message.
    const std::string wanted = "Please enter a size value greater than or equal to the minimum displayed. ";
    struct Case {
        const char* name;
        int from;          // the unit radio clicked before typing
        const char* typed; // into the box, by keys
        int to;            // the unit radio clicked then
        const char* box;   // the box shown, or nullptr
    };
    const Case cases[] = {
        {"empty, then GB", IDC_UNIT_MB, "", IDC_UNIT_GB, wanted.c_str()},
        {"empty, then MB", IDC_UNIT_GB, "", IDC_UNIT_MB, wanted.c_str()},
        {"a lone point, then MB", IDC_UNIT_GB, ".", IDC_UNIT_MB, wanted.c_str()},
        {"a number, then GB", IDC_UNIT_MB, "1500", IDC_UNIT_GB, nullptr},
    };
    Run([&](AddVirtualDiskDialog& d) {
        d.ShowWindow(SW_SHOW);
        ASSERT_TRUE(hdtest::input::ClickControl(d, 8520));
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            // Brings the dialog to the starting unit. This click and the typing may raise boxes of
            // their own, which is why the record is cleared just before the click that is tested.
            ASSERT_TRUE(hdtest::input::ClickControl(d, k.from));
            TypeCapacity(d, k.typed);
            // The text stays as typed until something reads it: "1500" turns into "1.500" only
            // when the unit changes.
            EXPECT_EQ(ItemText(d, IDC_CAPACITY), k.typed);
            ui->Clear();
            ASSERT_TRUE(hdtest::input::ClickControl(d, k.to));
            EXPECT_EQ(d.Unit(), k.to == IDC_UNIT_GB ? 1 : 0);
            if (k.box) {
                ASSERT_EQ(ui->Boxes().size(), 1u);
                EXPECT_EQ(ui->Boxes()[0].text, k.box);
                EXPECT_EQ(ui->Boxes()[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
            } else {
                EXPECT_TRUE(ui->Boxes().empty());
                EXPECT_EQ(ItemText(d, IDC_CAPACITY), "1.500");
            }
        }
        // OK over an empty box asks the same.
        TypeCapacity(d, "");
        // The refusal leaves the dialog open, as IsModal() shows, so the user can type a size.
        ui->Clear();
        ASSERT_TRUE(hdtest::input::ClickControl(d, IDOK));
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(ui->Boxes()[0].text, wanted);
        EXPECT_TRUE(d.IsModal());
    });
}

TEST_F(AvdTest, SizesAboveTheLimitStayAsTypedAndOkRefusesThem)
{
    Preset("default");
    MakePresenter();
    // The refusal names the largest size the dialog could make: its maximum
    // shown, where that is below the limit of 32768 MB.
    const auto refusal = [](std::int32_t largest) {
        return "You cannot create a virtual disk larger than " + std::to_string(largest) +
               " MB.  Please specify a smaller size for the virtual disk.";
    };
    Run([&](AddVirtualDiskDialog& d) {
        Click(d, 8520);
        // With this preset the maximum is 18431, below the limit, so the message names 18431 and
        // not 32768.
        const std::int32_t largest = std::min<std::int32_t>(d.Maximum(), 32768);
        for (const char* typed : {"40000", "999999999999999"}) {
            // The second number does not fit into 32 bits. It is held as 0x7FFFFFFF, which is
            // still above the limit, while the box keeps showing what was typed.
            Type(d, typed);
            EXPECT_EQ(ItemText(d, IDC_CAPACITY), typed);
            EXPECT_GT(d.GetCapacityMB(), 32768);
            ui->Clear();
            Click(d, IDOK);
            ASSERT_EQ(ui->Boxes().size(), 1u) << typed;
            EXPECT_EQ(ui->Boxes()[0].text, refusal(largest));
            EXPECT_EQ(ui->Boxes()[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
            EXPECT_TRUE(d.IsModal());
        }
        // Sizes within the limit get other messages: 0 is below the minimum of 1, and 20000 lies
        // above the maximum of 18431 but under 32768, so the text asks for no more than the
        // maximum displayed.
        struct Case {
            const char* typed;
            const char* box;
        } cases[] = {{"0", "Please enter a size value greater than or equal to the minimum displayed. "},
                     {"20000", "Please enter a size value that is less than or equal to the maximum displayed."}};
        for (const Case& c : cases) {
            Type(d, c.typed);
            ui->Clear();
            Click(d, IDOK);
            ASSERT_EQ(ui->Boxes().size(), 1u) << c.typed;
            EXPECT_EQ(ui->Boxes()[0].text, c.box);
        }
    });
}

TEST_F(AvdTest, HandMadeChoicesAndTheirRefusals)
{
    Preset("bare");
    // The extra device makes nine free disks, one more than a virtual disk may have. It goes in
    // before the controller is opened.
    emulator->InsertDevice(2, 0, DeviceSpec{});
    Mode(0);
    MakePresenter();
    Run([&](AddVirtualDiskDialog& d) {
        EXPECT_FALSE(d.IsBasicMode());
        StorageList& avail = d.AvailableList();
        StorageList& target = d.TargetList();
        ASSERT_EQ(avail.GetItemCount(), 9);
        // Nothing chosen: OK refuses.
        ui->Clear();
        Click(d, IDOK);
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(ui->Boxes()[0].text, "Cannot create a logical drive. No devices were selected.");

        // A ninth device refuses the whole selection.
        avail.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
        // The selection is taken whole or not at all: the first eight of the nine are not added
        // either, and the presenter's choice stays empty.
        ui->Clear();
        Click(d, IDC_ADD);
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(ui->Boxes()[0].text, "Cannot create a virtual disk on more than 8 physical devices.");
        EXPECT_EQ(target.GetItemCount(), 0);
        EXPECT_EQ(avail.GetItemCount(), 9);
        EXPECT_TRUE(presenter->ChosenDevices().IsEmpty());

        // Two disks: RAID 0 of both, then RAID 1.
        Select(avail, {"DISK000", "DISK100"});
        Click(d, IDC_ADD);
        EXPECT_EQ(Rows(target), (std::vector<std::string>{"DISK000", "DISK100"}));
        EXPECT_EQ(avail.GetItemCount(), 7);
        EXPECT_EQ(ComboTexts(d.RaidCombo()),
                  (std::vector<std::string>{"Striped Device Group (RAID 0)", "Mirrored Device Group (RAID 1) "}));
        EXPECT_EQ(presenter->GetRaidCode(), 0u);
        EXPECT_EQ(d.Maximum(), 4095);
        EXPECT_EQ(d.GetCapacityMB(), 4095);
        // A choice made by hand belongs to no vertex, so the selected one becomes -1. The changed
        // flag is what makes a later click on a vertex ask first.
        EXPECT_TRUE(d.AdvancedChanges());
        EXPECT_EQ(d.SelectedVertex(), -1);

        // Seven more make nine: refused, nothing moves.
        avail.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
        // The limit counts the disks already in the new virtual disk: two there and seven selected
        // make nine.
        ui->Clear();
        Click(d, IDC_ADD);
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(target.GetItemCount(), 2);

        // Back to one disk: only JBOD.
        Select(target, {"DISK100"});
        Click(d, IDC_REMOVE);
        // The offered levels follow the number of disks: one gives JBOD alone, two give RAID 0 and
        // RAID 1. The presenter's code changes along with them, here from 0 to 7.
        EXPECT_EQ(ComboTexts(d.RaidCombo()), (std::vector<std::string>{"JBOD (single disk selected)"}));
        EXPECT_EQ(presenter->GetRaidCode(), 7u);

        // Removing the last row: the capacity and RAID controls go grey, sizes 1/1/1.
        Select(target, {"DISK000"});
        Click(d, IDC_REMOVE);
        EXPECT_EQ(target.GetItemCount(), 0);
        EXPECT_EQ(avail.GetItemCount(), 9);
        EXPECT_FALSE(d.GetDlgItem(IDC_CAPACITY)->IsWindowEnabled());
        EXPECT_FALSE(d.GetDlgItem(IDC_RAID_COMBO)->IsWindowEnabled());
        EXPECT_FALSE(d.GetDlgItem(IDC_OPTIONS)->IsWindowEnabled());
        EXPECT_EQ(d.Minimum(), 1);
        EXPECT_EQ(d.Maximum(), 1);
        EXPECT_EQ(d.GetCapacityMB(), 1);
        // With the list empty again nothing made by hand is left to lose, so the flag is taken
        // back as well.
        EXPECT_FALSE(d.AdvancedChanges());
        ui->Clear();
        Click(d, IDOK);
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(ui->Boxes()[0].text, "Cannot create a logical drive. No devices were selected.");
    });
}

TEST_F(AvdTest, UnequalDevicesAskOnceAndNoMovesNothing)
{
    // The last blocks give disks of about 2, 4 and 9 GB, three different sizes, which is what
    // brings up the question.
    Devices({{{0, 0}, 0x003FFFFF}, {{1, 0}, 0x007FFFFF}, {{0, 1}, 0x011FFFFF}});
    Mode(0);
    MakePresenter();
    Run([&](AddVirtualDiskDialog& d) {
        Select(d.AvailableList(), {"DISK000", "DISK100", "DISK010"});
        // The answer is set first, because the question comes up and is answered inside the click.
        ui->Answer(IDNO);
        Click(d, IDC_ADD);
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(ui->Boxes()[0].type & MB_TYPEMASK, MB_YESNO);
        EXPECT_NE(ui->Boxes()[0].text.find("devices of different sizes"), std::string::npos);
        EXPECT_EQ(d.TargetList().GetItemCount(), 0);
        EXPECT_TRUE(presenter->ChosenDevices().IsEmpty());
        ui->Clear();
        ui->Answer(IDYES);
        Click(d, IDC_ADD);
        // One question covers all three disks; it is not asked again for each row that differs.
        EXPECT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(d.TargetList().GetItemCount(), 3);
        // Three or more: RAID 0 first, then 0+1 and 5 in the controller's order.
        std::vector<std::string> names = ComboTexts(d.RaidCombo());
        // Fatal, because the sort and the indexes below need three entries. Only the last two are
        // sorted: RAID 0 must stand first, while the order of the others is the controller's and
        // not tested.
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0], "Striped Device Group (RAID 0)");
        std::sort(names.begin() + 1, names.end());
        EXPECT_EQ(names[1], "Striped Mirrored Device Group (RAID 0+1)");
        EXPECT_EQ(names[2], "Striped Parity Device Group (RAID 5)");
    });
}

// Two groups with free space (A and B, 1000 MB mirrors of 2 GB disks) and two free disks.
class GroupsTest : public AvdTest {
protected:
    void Build()
    {
        Devices({{{0, 0}, 0x003FFFFF},
                 {{1, 0}, 0x003FFFFF},
                 {{0, 1}, 0x003FFFFF},
                 {{1, 1}, 0x003FFFFF},
                 {{0, 2}, 0x003FFFFF},
                 {{1, 2}, 0x003FFFFF}});
        // The groups are made on the controller before the presenter exists, so the dialog finds
        // them when it opens. MakePresenter keeps this controller. Each mirror takes 1000 MB of
        // both its disks and leaves the rest free.
        ASSERT_NE(Open(), nullptr);
        MOStatusHandle s;
        ASSERT_NE(controller->CreateDriveGroup({Device(0, 0), Device(1, 0)}, 1, 1000, 3, s), nullptr);
        ASSERT_NE(controller->CreateDriveGroup({Device(0, 1), Device(1, 1)}, 1, 1000, 3, s), nullptr);
        Mode(0);
        MakePresenter();
    }
};

TEST_F(GroupsTest, DevicesAndGroupsDoNotMix)
{
    Build();
    std::vector<std::string> members;
    OnConfirm(IDOK, [&](AddVirtualDiskConfirmDialog& c) {
        EXPECT_EQ(c.group, "DevGrpA");
        members = c.members;
        EXPECT_EQ(c.raid, "1 (Mirrored Device Group)");
        EXPECT_EQ(c.capacity, "1047 MB");
    });
    const bool ok = Run([&](AddVirtualDiskDialog& d) {
        StorageList& avail = d.AvailableList();
        // The groups' free space is offered, with its size over both members.
        EXPECT_EQ(Rows(avail), (std::vector<std::string>{"DevGrpA", "DevGrpB", "DISK020", "DISK120"}));
        // Each disk has just under 2048 MB, of which the mirror took 1000. The 1047.99 MB left on
        // each make 2095.99 over both members, cut to 2095.
        EXPECT_EQ(std::string(avail.GetItemText(0, 3)), "2095 MB");
        // The channel column is blank for a group, since its members sit on different channels.
        EXPECT_EQ(std::string(avail.GetItemText(0, 1)), "");
        struct Case {
            std::vector<std::string> rows;
            const char* box;
        } cases[] = {{{"DevGrpA", "DISK020"}, "Cannot combine disks and device groups to create a new virtual disk."},
                     {{"DevGrpA", "DevGrpB"}, "Cannot create a virtual disk on more than one device groups."}};
        // Both refusals leave the target list and the presenter's two lists empty, so the next
        // case starts from the same state.
        for (const Case& c : cases) {
            Select(avail, c.rows);
            ui->Clear();
            Click(d, IDC_ADD);
            ASSERT_EQ(ui->Boxes().size(), 1u);
            EXPECT_EQ(ui->Boxes()[0].text, c.box);
            EXPECT_EQ(d.TargetList().GetItemCount(), 0);
            EXPECT_TRUE(presenter->ChosenPartitions().IsEmpty());
            EXPECT_TRUE(presenter->ChosenDevices().IsEmpty());
        }
        // Sorting by channel puts the groups after the devices.
        d.AvailableList().SetItemState(-1, 0, LVIS_SELECTED);
        // Builds the notification that a click on a column header would send. Column 1 is the
        // channel, which the groups leave blank.
        NMLISTVIEW nm;
        nm.hdr.hwndFrom = avail.m_hWnd;
        nm.hdr.idFrom = IDC_AVAILABLE_LIST;
        nm.hdr.code = LVN_COLUMNCLICK;
        nm.iSubItem = 1;
        d.SendMessage(WM_NOTIFY, IDC_AVAILABLE_LIST, reinterpret_cast<LPARAM>(&nm));
        EXPECT_EQ(Rows(avail), (std::vector<std::string>{"DISK020", "DISK120", "DevGrpA", "DevGrpB"}));

        Select(avail, {"DevGrpA"});
        Click(d, IDC_ADD);
        EXPECT_EQ(Rows(d.TargetList()), (std::vector<std::string>{"DevGrpA"}));
        EXPECT_EQ(ComboTexts(d.RaidCombo()),
                  (std::vector<std::string>{"Striped Device Group (RAID 0)", "Mirrored Device Group (RAID 1) "}));
        // A device added to a group's free space is refused too.
        Select(avail, {"DISK020"});
        ui->Clear();
        Click(d, IDC_ADD);
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(d.TargetList().GetItemCount(), 1);
        // RAID 1 on it at its maximum, chosen with the mouse in the closed box.
        d.ShowWindow(SW_SHOW);
        ASSERT_TRUE(hdtest::input::ChooseComboItem(d.RaidCombo().m_hWnd, "Mirrored Device Group (RAID 1) "));
        EXPECT_EQ(d.RaidCombo().GetCurSel(), 1);
        EXPECT_EQ(presenter->GetRaidCode(), 1u);
        // RAID 1 keeps two copies, so the maximum is half of the free space over both members,
        // 1047 MB.
        EXPECT_EQ(d.GetCapacityMB(), 1047);
        EXPECT_EQ(d.MemberText(), "DISK000, DISK100");
        Click(d, IDOK);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(members, (std::vector<std::string>{"DISK000", "DISK100"}));
    // The chosen partition is the group's free one: the disk lands on the same members.
    ASSERT_EQ(presenter->CopyVirtualDiskList().Entries(), 1u);
    MOStatusHandle s;
    CMOPartition* partition = presenter->CopyVirtualDiskList().First();
    // No logical drive on the partition means that it is free space, which CreateLogDrive below
    // turns into a second disk in the same group.
    EXPECT_EQ(partition->GetLogDrive(s), nullptr);
    CMOLogDrive* made = controller->CreateLogDrive(presenter->CopyVirtualDiskList(), presenter->GetRaidCode(),
                                                   presenter->GetRequestedSize(), presenter->GetCacheMode(), s);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetSize(s) >> 11, 1047u);
}

TEST_F(GroupsTest, EmptyingTheListTakesTheChoiceBack)
{
    Build();
    Run([&](AddVirtualDiskDialog& d) {
        Select(d.AvailableList(), {"DevGrpA"});
        Click(d, IDC_ADD);
        ASSERT_EQ(presenter->ChosenPartitions().Entries(), 1u);
        Select(d.TargetList(), {"DevGrpA"});
        Click(d, IDC_REMOVE);
        // Removing the row must clear the presenter's choice and not just the list. Otherwise OK
        // would go on with a group that is no longer shown.
        EXPECT_TRUE(presenter->ChosenPartitions().IsEmpty());
        EXPECT_TRUE(presenter->ChosenDevices().IsEmpty());
        ui->Clear();
        Click(d, IDOK);
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(ui->Boxes()[0].text, "Cannot create a logical drive. No devices were selected.");
    });
}

TEST_F(GroupsTest, RowsAreDraggedBetweenTheLists)
{
    Build();
    Run([&](AddVirtualDiskDialog& d) {
        StorageList& avail = d.AvailableList();
        StorageList& target = d.TargetList();
        // Plays a whole drag in messages: the list's notification starts it, the mouse moves over
        // the middle of the other window, and the button is released there. The checks in between
        // follow the drag source, the drag image and the mouse capture.
        auto drag = [&](StorageList& from, const std::string& name, CWnd& over) {
            Select(from, {name});
            // Finds the row by name, because the lists reorder as rows move. For an unknown name
            // it ends at the row count, which is no valid row.
            int row = 0;
            while (row < from.GetItemCount() && name != static_cast<LPCSTR>(from.GetItemText(row, 0)))
                ++row;
            NMLISTVIEW nm;
            nm.hdr.hwndFrom = from.m_hWnd;
            nm.hdr.idFrom = static_cast<UINT_PTR>(from.GetDlgCtrlID());
            nm.hdr.code = LVN_BEGINDRAG;
            nm.iItem = row;
            nm.ptAction = {5, 5};
            d.SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
            EXPECT_EQ(d.DragSource(), from.source);
            EXPECT_TRUE(hd::ui::CurrentDragImage().dragging);
            EXPECT_EQ(CWnd::GetCapture(), &d);
            CRect r;
            over.GetWindowRect(&r);
            // While the mouse is captured its messages go to the dialog, in the dialog's client
            // coordinates, so the point on the screen is converted first.
            POINT drop{r.left + r.Width() / 2, r.top + r.Height() / 2};
            d.ScreenToClient(&drop);
            d.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(drop.x, drop.y));
            d.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(drop.x, drop.y));
            // The drag has to be wound up wherever the row was dropped, or the dialog would keep
            // the mouse for itself.
            EXPECT_EQ(d.DragSource(), 0);
            EXPECT_FALSE(hd::ui::CurrentDragImage().dragging);
            EXPECT_EQ(CWnd::GetCapture(), nullptr);
        };
        // Dropped elsewhere: nothing moves.
        drag(avail, "DISK020", *d.GetDlgItem(IDC_MEMBERS));
        EXPECT_EQ(target.GetItemCount(), 0);
        drag(avail, "DISK020", target);
        EXPECT_EQ(Rows(target), (std::vector<std::string>{"DISK020"}));
        EXPECT_EQ(presenter->ChosenDevices().Entries(), 1u);
        drag(target, "DISK020", avail);
        EXPECT_EQ(target.GetItemCount(), 0);
        EXPECT_TRUE(presenter->ChosenDevices().IsEmpty());
    });
}

TEST_F(AvdTest, AVertexAfterHandMadeChangesAsksFirst)
{
    RunWithDisk020Added([&](AddVirtualDiskDialog& d) {
        ASSERT_TRUE(d.AdvancedChanges());
        ui->Clear();
        // Cancel must leave no trace: no vertex is checked afterwards, and the disk added by hand
        // is still the only row.
        ui->Answer(IDCANCEL);
        Click(d, 8520);
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(ui->Boxes()[0].text, "Selecting a new vertex will reset all changes made in the advanced mode.");
        EXPECT_EQ(ui->Boxes()[0].type & MB_TYPEMASK, MB_OKCANCEL);
        for (int v = 0; v < 7; ++v)
            EXPECT_EQ(d.IsDlgButtonChecked(VertexButton(v)), 0u);
        EXPECT_EQ(Rows(d.TargetList()), (std::vector<std::string>{"DISK020"}));
        ui->Clear();
        // OK lets the vertex replace the choice made by hand. The changed flag is cleared too, so
        // the next click on a vertex does not ask again.
        ui->Answer(IDOK);
        Click(d, 8520);
        EXPECT_EQ(d.SelectedVertex(), 3);
        EXPECT_FALSE(d.AdvancedChanges());
        EXPECT_EQ(Rows(d.TargetList()), (std::vector<std::string>{"DISK030", "DISK130", "DISK230"}));
        // A disabled vertex is not taken.
        Click(d, 8516);
        // Click() reaches the handler even for a disabled button, so this shows the dialog
        // refusing the vertex by itself.
        EXPECT_EQ(d.IsDlgButtonChecked(8516), 0u);
        EXPECT_EQ(d.SelectedVertex(), 3);
    });
}

TEST_F(AvdTest, WriteBackAsksAndNoKeepsWriteThrough)
{
    RunWithDisk020Added([&](AddVirtualDiskDialog& d) {
        // No comes first: the options must then open with write-through still checked in the
        // second turn, where Yes changes the cache mode to 2.
        struct Case {
            int answer;
            std::uint32_t cache;
        } cases[] = {{IDNO, 3}, {IDYES, 2}};
        for (const Case& c : cases) {
            // Set again in each turn, before the click that opens the options. It may refer to the
            // loop's case because that click does not return until the options are closed.
            hd::ui::OnDialogInitialised(IDD_OPTIONS, [&](CDialog& o) {
                EXPECT_EQ(ItemText(o, IDC_WRITE_BACK), "Enable write-back caching");
                EXPECT_EQ(o.IsDlgButtonChecked(IDC_WRITE_THROUGH), 1u);
                ui->Clear();
                ui->Answer(c.answer);
                o.CheckDlgButton(IDC_WRITE_BACK, 1);
                Click(o, IDC_WRITE_BACK);
                ASSERT_EQ(ui->Boxes().size(), 1u);
                const auto box = ui->Boxes()[0];
                EXPECT_EQ(box.type & MB_TYPEMASK, MB_YESNO);
                EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONEXCLAMATION);
                // The second button is the default, so pressing Enter without reading keeps
                // write-through.
                EXPECT_EQ(box.type & MB_DEFMASK, MB_DEFBUTTON2);
                EXPECT_NE(box.text.find("battery backup unit (BBU)"), std::string::npos);
                EXPECT_EQ(o.IsDlgButtonChecked(IDC_WRITE_BACK), c.answer == IDYES ? 1u : 0u);
                o.CheckDlgButton(IDC_INITIALIZE, 1);
                o.SendMessage(WM_COMMAND, IDOK, 0);
            });
            Click(d, IDC_OPTIONS);
            EXPECT_EQ(presenter->GetCacheMode(), c.cache);
            EXPECT_EQ(presenter->GetInitialize(), 1u);
        }
        // Checks that the options reached the summary: one disk is JBOD, code 7, and with
        // initialisation that is picture 24, as in the table for SummaryImageIndex above.
        OnConfirm(IDC_GO_BACK, [](AddVirtualDiskConfirmDialog& c) {
            EXPECT_EQ(c.cache, "Write-back cache enabled");
            EXPECT_EQ(c.state, "Initializing");
            EXPECT_EQ(c.diskImage, 24);
        });
        Click(d, IDOK);
        EXPECT_TRUE(d.IsModal());
    });
}

TEST_F(AvdTest, SummaryUnitsGoBackAndCancel)
{
    Preset("default");
    MakePresenter();
    std::string shown;
    const bool ok = Run([&](AddVirtualDiskDialog& d) {
        Click(d, 8520);
        Type(d, "1500");
        OnConfirm(IDC_GO_BACK, [&](AddVirtualDiskConfirmDialog& c) {
            shown = c.capacity;
            EXPECT_EQ(c.LeaveReason(), 1);
        });
        // Returns only when the confirmation is over, so the capacity it showed can be compared
        // right after it.
        Click(d, IDOK);
        EXPECT_EQ(shown, "1500 MB");
        // Going back changes nothing.
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(d.GetCapacityMB(), 1500);
        EXPECT_EQ(d.SelectedVertex(), 3);
        EXPECT_EQ(d.TargetList().GetItemCount(), 3);
        d.CheckDlgButton(IDC_UNIT_MB, 0);
        d.CheckDlgButton(IDC_UNIT_GB, 1);
        Click(d, IDC_UNIT_GB);
        // The confirmation uses the unit chosen in the dialog: the same 1500 MB now read "1.500
        // GB".
        OnConfirm(IDCANCEL, [&](AddVirtualDiskConfirmDialog& c) { shown = c.capacity; });
        Click(d, IDOK);
        EXPECT_EQ(shown, "1.500 GB");
        // Cancel there ends this dialog too.
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_FALSE(ok);
}

TEST_F(AvdTest, ReopensInTheModeItWasLeftIn)
{
    Preset("default");
    MakePresenter();
    Run([&](AddVirtualDiskDialog& d) {
        EXPECT_TRUE(d.IsBasicMode());
        EXPECT_TRUE(d.GetDlgItem(IDC_AVAILABLE_LIST)->Widget()->isHidden());
        EXPECT_EQ(ItemText(d, IDC_MODE), "Adva&nced >>");
        Click(d, IDC_MODE);
        EXPECT_FALSE(d.IsBasicMode());
        EXPECT_FALSE(d.GetDlgItem(IDC_AVAILABLE_LIST)->Widget()->isHidden());
        EXPECT_EQ(ItemText(d, IDC_MODE), "<< &Basic");
        hd::ui::SaveScreenshotIfAsked(d.m_hWnd, "add_virtual_disk_advanced");
    });
    // The fallback of 1 differs from the expected 0, so a mode that was never written fails the
    // check. The last line of the test does the same the other way round.
    EXPECT_EQ(hd::RegistryProfile("Tavimor", "Helmdeck").GetProfileInt("AVD", "mode", 1), 0u);
    presenter.reset();
    MakePresenter();
    Run([&](AddVirtualDiskDialog& d) {
        EXPECT_FALSE(d.IsBasicMode());
        CRect advanced;
        d.GetWindowRect(&advanced);
        Click(d, IDC_MODE);
        CRect basic;
        d.GetWindowRect(&basic);
        EXPECT_LT(basic.Height(), advanced.Height());
        EXPECT_EQ(basic.Width(), advanced.Width());
        hd::ui::SaveScreenshotIfAsked(d.m_hWnd, "add_virtual_disk_basic");
    });
    EXPECT_EQ(hd::RegistryProfile("Tavimor", "Helmdeck").GetProfileInt("AVD", "mode", 0), 1u);
}

namespace {

// Leaves out the window's frame, whose size depends on the window manager, so heights measured
// before and after framing can be compared.
int ClientHeight(CWnd& d)
{
    CRect client;
    d.GetClientRect(&client);
    return client.Height();
}

// The bottom of a control in the dialog's client area.
int BottomInClient(CDialog& d, int id)
{
    // The rectangle is in screen coordinates and includes the control's border. Converting it
    // makes the result independent of where the window stands.
    CRect r;
    d.GetDlgItem(id)->GetWindowRect(&r);
    POINT bottom{r.left, r.bottom};
    d.ScreenToClient(&bottom);
    return bottom.y;
}

// The whole screen, window manager's frames and open lists included, when
// screenshots are asked for.
void SaveScreenIfAsked(const std::string& name)
{
    const char* dir = std::getenv("HELMDECK_SCREENSHOT_DIR");
    if (!dir || !*dir || !QGuiApplication::primaryScreen())
        return;
    QTest::qWait(300); // the windows repainted before the screen is taken
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

// Shows the dialog as its modal loop would and waits until the window manager
// has framed it, as a person first sees it.
void ShowFramed(CDialog& d)
{
    d.ShowWindow(SW_SHOW);
    // The frame is there once the outer size differs from the inner one. The assertion leaves only
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    QWidget* w = d.Widget();
    ASSERT_TRUE(hd::ui::WaitFor([w] { return w->frameGeometry().size() != w->size(); }, 20000));
}

} // namespace

// The window manager's frame comes after the dialog measured its two modes:
// switching modes sizes the client area, so Advanced shows the member devices
// whole and each mode has the height it opens with.
TEST_F(AvdTest, ModesSwitchedUnderTheWindowsFrameKeepTheWholeClientArea)
{
    Preset("default");
    // The index is the saved mode itself. Going through 0 and then 1 also leaves basic as the
    // saved mode, and the second half of the test relies on opening in it.
    int opened[2] = {0, 0}; // client heights opened in Advanced (0) and Basic (1)
    for (int mode : {0, 1}) {
        Mode(mode);
        presenter.reset();
        MakePresenter();
        Run([&](AddVirtualDiskDialog& d) {
            ASSERT_NO_FATAL_FAILURE(ShowFramed(d));
            opened[mode] = ClientHeight(d);
        });
    }
    ASSERT_GT(opened[0], opened[1]);

    int advanced = 0, basic = 0, members = 0, margin = 0;
    presenter.reset();
    MakePresenter();
    Run([&](AddVirtualDiskDialog& d) {
        ASSERT_NO_FATAL_FAILURE(ShowFramed(d));
        ASSERT_TRUE(d.IsBasicMode());
        // The space under the member devices in a dialog opened in advanced mode. Taken before the
        // switch, it is the measure for the height the switch produces.
        margin = opened[0] - BottomInClient(d, IDC_MEMBERS);
        Click(d, IDC_MODE);
        // The result of the wait is not used: if the height never comes, the comparison at the end
        // fails and shows the actual number.
        hd::ui::WaitFor([&] { return ClientHeight(d) == opened[0]; }, 20000);
        advanced = ClientHeight(d);
        members = BottomInClient(d, IDC_MEMBERS);
        // The texts the dialog set at run time fit under the frame too.
        EXPECT_EQ(hdtest::TextsThatDoNotFit(d), std::vector<std::string>{});
        if (std::getenv("HELMDECK_SCREENSHOT_DIR")) {
            // The RAID Level list open once the new disk has a member.
            Select(d.AvailableList(), {"DISK020"});
            Click(d, IDC_ADD);
            hdtest::input::Click(d.RaidCombo().m_hWnd, hdtest::input::Middle(d.RaidCombo().m_hWnd));
            SaveScreenIfAsked("wP-avd-advanced-raid-open");
            if (auto* combo = qobject_cast<QComboBox*>(d.RaidCombo().Widget()))
                combo->hidePopup();
        }
        Click(d, IDC_MODE);
        hd::ui::WaitFor([&] { return ClientHeight(d) == opened[1]; }, 20000);
        basic = ClientHeight(d);
        EXPECT_EQ(hdtest::TextsThatDoNotFit(d), std::vector<std::string>{});
        SaveScreenIfAsked("wP-avd-basic-after-advanced");
    });
    EXPECT_GT(margin, 0);
    EXPECT_EQ(advanced, opened[0]);
    // Equal heights would not be enough if the switch had moved the controls down, so the position
    // of the box after the switch is checked too.
    EXPECT_GE(advanced, members + margin); // the member devices' box whole, with its margin
    EXPECT_EQ(basic, opened[1]);
}

TEST_F(AvdTest, HeadingsComeFromTheStringTableOrTheirBuiltInTexts)
{
    Preset("default");
    Mode(0);
    MakePresenter();
    std::string heading;
    auto readHeading = [&](AddVirtualDiskDialog& d) {
        auto* view = d.AvailableList().Widget();
        ASSERT_NE(view, nullptr);
        // Taken through the presenter while the dialog is open, and kept in a variable for the
        // checks after Run.
        heading = Str(presenter->GetColumnHeading(2));
    };
    Run(readHeading);
    EXPECT_EQ(heading, "Target ID");
    presenter.reset();
    const hd::win32::StringResource missing[] = {{8018, ""}};
    hd::win32::RegisterStringTable("zqlink", missing);
    MakePresenter();
    Run(readHeading);
    // Put back by hand, since TearDown does not undo changes to the string table and later tests
    // would read the altered entry.
    const hd::win32::StringResource back[] = {{8018, "Target ID"}};
    hd::win32::RegisterStringTable("zqlink", back);
    EXPECT_EQ(heading, "SCSI ID");
}

TEST_F(AvdTest, TheTriangleIsDrawnUnderTheVertexButtons)
{
    Preset("default");
    MakePresenter();
    Run([&](AddVirtualDiskDialog& d) {
        const QImage picture = d.Widget()->grab().toImage();
        auto centre = [&](int id) {
            CRect r;
            d.GetDlgItem(id)->GetWindowRect(&r);
            POINT p{r.left + r.Width() / 2, r.top + r.Height() / 2};
            d.ScreenToClient(&p);
            return p;
        };
        const POINT middle = centre(8517);
        const POINT top = centre(8515);
        // The pixel halfway between the centres of two vertex buttons lies on the drawn line and
        // clear of both buttons. The checks allow a few steps of colour on each channel.
        const QColor line = picture.pixelColor((middle.x + top.x) / 2, (middle.y + top.y) / 2);
        // The frame of the triangle's group box lays the faintest shade over it.
        EXPECT_LE(line.red(), 4);
        EXPECT_NEAR(line.green(), 180, 4);
        EXPECT_NEAR(line.blue(), 200, 4);
    });
}

TEST_F(AvdTest, HelpTopics)
{
    Preset("default");
    MakePresenter();
    Run([&](AddVirtualDiskDialog& d) {
        ui->Clear();
        Click(d, IDC_HELP_BUTTON);
        // One structure serves both WM_HELP messages. A control asks for a popup with its own id,
        // while the help button leads to the dialog's topic 9006. WM_COMMANDHELP gives that topic
        // too when it carries 0 and otherwise passes its number on, here 1234.
        HELPINFO info;
        info.iCtrlId = IDC_CAPACITY;
        d.SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        info.iCtrlId = IDC_HELP_BUTTON;
        d.SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        d.SendMessage(WM_COMMANDHELP, 0, 0);
        d.SendMessage(WM_COMMANDHELP, 0, 1234);
        std::vector<std::pair<UINT, ULONG_PTR>> helps;
        for (const auto& call : ui->Calls()) {
            if (call.kind == hd::ui::RecordingUiService::Call::Help)
                helps.push_back({call.type, call.data});
        }
        EXPECT_EQ(helps, (std::vector<std::pair<UINT, ULONG_PTR>>{{HELP_CONTEXT, 9006},
                                                                   {HELP_CONTEXTPOPUP, IDC_CAPACITY},
                                                                   {HELP_CONTEXT, 9006},
                                                                   {HELP_CONTEXT, 1234}}));
        EXPECT_NE(d.GetExStyle() & WS_EX_CONTEXTHELP, 0u);
    });
}

TEST_F(AvdTest, KeysAndTheFocusedFrame)
{
    Preset("default");
    Mode(0);
    MakePresenter();
    Run([&](AddVirtualDiskDialog& d) {
        // The frame focused with no vertex checked takes the first enabled one.
        d.GetDlgItem(IDC_CHARACTERISTIC)->SendMessage(WM_SETFOCUS, 0, 0);
        EXPECT_EQ(d.SelectedVertex(), 0);
        EXPECT_EQ(d.IsDlgButtonChecked(8515), 1u);
        // A second focus must not move the choice on to another vertex: the frame picks one only
        // while none is checked.
        d.GetDlgItem(IDC_CHARACTERISTIC)->SendMessage(WM_SETFOCUS, 0, 0);
        EXPECT_EQ(d.SelectedVertex(), 0);
        // Alt+M is Re&move, Alt+A &Add, through the dialog's accelerators.
        const int before = d.TargetList().GetItemCount();
        // The vertex taken by the focus has filled the list. Without a row, the wait for an empty
        // list below would succeed without Alt+M doing anything.
        ASSERT_GT(before, 0);
        d.TargetList().SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
        // The keys as a person presses them, at the list with the focus.
        d.ShowWindow(SW_SHOW);
        hdtest::input::Focus(d.TargetList().m_hWnd);
        hdtest::input::Key(d.m_hWnd, Qt::Key_M, Qt::AltModifier);
        hd::ui::WaitFor([&] { return d.TargetList().GetItemCount() == 0; }, 20000);
        EXPECT_EQ(d.TargetList().GetItemCount(), 0);
        Select(d.AvailableList(), {"DISK020"});
        hdtest::input::Key(d.m_hWnd, Qt::Key_A, Qt::AltModifier);
        // A mnemonic clicks its button as Qt shows a click: pressed, then released.
        hd::ui::WaitFor([&] { return d.TargetList().GetItemCount() > 0; }, 20000);
        EXPECT_EQ(Rows(d.TargetList()), (std::vector<std::string>{"DISK020"}));
        // Alt+R takes the focus to the RAID box.
        hdtest::input::Key(d.m_hWnd, Qt::Key_R, Qt::AltModifier);
        EXPECT_EQ(CWnd::GetFocus(), &d.RaidCombo());
        // Q belongs to no button here, so the dialog must leave the key untranslated for the
        // normal dispatch.
        MSG msg;
        msg.hwnd = d.m_hWnd;
        msg.message = WM_KEYDOWN;
        msg.wParam = 'Q';
        EXPECT_FALSE(d.PreTranslateMessage(&msg));
    });
}

TEST_F(AvdTest, ADialogEndedOtherwiseTakesItsRowsAlong)
{
    Preset("default");
    MakePresenter();
    // Ended without OK or Cancel: the rows' records go with the window (the
    // leak check of the sanitizer run tells).
    hd::ui::OnDialogInitialised(IDD_ADD_VIRTUAL_DISK, [](CDialog& d) {
        Click(d, 8520);
        d.EndDialog(IDCANCEL);
    });
    // EndDialog with IDCANCEL counts as a cancelled dialog, so the result is false although a
    // vertex had been chosen.
    EXPECT_FALSE(presenter->RunDialog());
}

TEST_F(AvdTest, ThePresenterComesFromTheFactory)
{
    Preset("default");
    ASSERT_NE(Open(), nullptr);
    // Declared before both presenters, which receive its address, and so destroyed after them.
    ControllerNode n("ZQ410", controller.Get(), nullptr);
    std::unique_ptr<AddVirtualDiskPresenter> direct = MakeAddVirtualDiskPresenter(&n, nullptr);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(Str(direct->GetDescription(3)), "Creates a high speed virtual disk with high availability (RAID 5).");
    EXPECT_EQ(Str(direct->GetRaidName(1)), "Mirrored Device Group (RAID 1) ");
    std::unique_ptr<AddVirtualDiskPresenter> made = AddVirtualDiskPresenter::Create(&n, nullptr);
    EXPECT_NE(made, nullptr);
}

// ---------------------------------------------------------------------------
// A capacity that the dialog rewrites in its own form ("1.5" GB shown as
// "1.500", "01500" MB as "1500") followed by a click on a vertex not visited
// before: what OK creates is what "Storage to be used" lists, and no more.

struct RewriteCase {
    // Also the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores only, as GoogleTest demands.
    const char* what;
    int unitButton;
    const char* typed;
    int firstVertex;  // button
    int secondVertex; // button, not visited before
};

// Adds the parameter to AvdTest, so every case gets its own server, controller and presenter.
class AvdRewrite : public AvdTest, public ::testing::WithParamInterface<RewriteCase> {};

// Clicks the control as the mouse does.
void MouseClick(CWnd& d, int id)
{
    // Goes through the widget, so the radio changes its own mark and the focus moves, unlike with
    // Click(). Leaving the capacity box this way is part of what the test is about.
    QWidget* widget = d.GetDlgItem(id)->Widget();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Types over the capacity: everything in it selected, then the keys.
void TypeOver(CWnd& d, const std::string& text)
{
    QWidget* edit = d.GetDlgItem(IDC_CAPACITY)->Widget();
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, edit->rect().center());
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QString::fromStdString(text));
}

// Sorted, because the order of the devices in a list of the model need not be that of the rows. A
// null entry becomes an empty name, so it still makes the comparison fail.
std::vector<std::string> Names(const CMOPhyDeviceList& devices)
{
    std::vector<std::string> names;
    for (CMOPhyDevice* device : devices) {
        MOStatusHandle s;
        names.push_back(device ? Str(device->GetName(s)) : "");
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(AvdRewrite, WhatIsCreatedIsWhatTheListShows)
{
    const RewriteCase& c = GetParam();
    Preset("default");
    MakePresenter();
    OnConfirm(IDOK);
    std::vector<std::string> listed;
    dialogtest::WhenModal person([&](CDialog& d) {
        auto* dialog = dynamic_cast<AddVirtualDiskDialog*>(&d);
        // The callback is handed a plain CDialog, and only the Add dialog is driven here; the
        // confirmation has its own hook from OnConfirm.
        if (!dialog)
            return;
        MouseClick(d, c.firstVertex);
        if (c.unitButton == IDC_UNIT_GB)
            MouseClick(d, IDC_UNIT_GB);
        TypeOver(d, c.typed);
        // Makes sure that the text has not been rewritten yet, so the rewrite and the change of
        // vertex come together in the next click.
        EXPECT_EQ(ItemText(d, IDC_CAPACITY), c.typed);
        MouseClick(d, c.secondVertex);
        EXPECT_EQ(d.IsDlgButtonChecked(c.secondVertex), 1u);
        // Read after the second vertex took effect and just before OK: this is what the user sees
        // when agreeing.
        listed = Rows(dialog->TargetList());
        MouseClick(d, IDOK);
        // Reached with the dialog still open when OK was refused. The cancel ends it, and the
        // assertion on RunDialog then reports the failure.
        if (d.IsModal())
            d.SendMessage(WM_COMMAND, IDCANCEL, 0);
    });
    ASSERT_TRUE(presenter->RunDialog());
    // Two empty lists would be equal and prove nothing.
    ASSERT_FALSE(listed.empty());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(Names(presenter->CopyDeviceList()), listed);

    // The drive group made from the choice holds exactly those devices.
    MOStatusHandle s;
    CMOLogDrive* made = controller->CreateDriveGroup(presenter->CopyDeviceList(), presenter->GetRaidCode(),
                                                     presenter->GetRequestedSize(), presenter->GetCacheMode(), s);
    // On failure the controller's own message is printed, if the status holds one.
    ASSERT_NE(made, nullptr) << (s.Get() ? Str(s.Get()->GetMessage()) : "");
    EXPECT_EQ(Names(made->GetPhyDevices(s)), listed);
}

// GoogleTest finds this beside the type and prints the case's name instead of the bytes of the
// structure.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.what; }

// All cases start at vertex 3 and go on to another one. "1.5" GB and "01500" MB both mean 1500 MB
// and are both rewritten, to "1.500" and "1500", so the size stays the same while the text
// changes.
INSTANTIATE_TEST_SUITE_P(
    Capacity, AvdRewrite,
    ::testing::Values(RewriteCase{"GigabytesToVertex0", IDC_UNIT_GB, "1.5", 8520, 8515},
                      RewriteCase{"GigabytesToVertex2", IDC_UNIT_GB, "1.5", 8520, 8517},
                      RewriteCase{"LeadingZeroMegabytesToVertex2", IDC_UNIT_MB, "01500", 8520, 8517},
                      RewriteCase{"LeadingZeroMegabytesToVertex5", IDC_UNIT_MB, "01500", 8520, 8518}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
