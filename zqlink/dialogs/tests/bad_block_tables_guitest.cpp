// The bad block table dialogs over a controller whose tables the emulator
// holds, opened through the presenters the dialogs library installs.
#include "support/ControllerRig.h"
#include "support/DialogDriver.h"

#include "zqlink/applet/BadBlockPresenters.h"
#include "zqlink/dialogs/BadBlockDialogs.h"
#include "zqlink/dialogs/SheetImages.h"
#include "zqlink/model/MOController.h"

#include <gtest/gtest.h>

#include <QTreeWidget>

using namespace dialogtest;

namespace {

// Collects what a table dialog displays as plain strings, so that tests can compare it after the
// dialog is gone. A test seeds the emulator's tables while building its rig, ShowTable opens the
// dialog of one presenter type, and the ReadAndClose callback fills this struct and presses OK
// while Show is still running. The struct is held by reference and must outlive that call. The
// help test and the test without a controller work with the presenter directly, as they need other
// actions inside the dialog or expect none to open.
struct Shown {
    bool rebuildDialog = false;
    std::string title, header, system, controller, systemLabel, controllerLabel;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows; // name, start, count, image
};

// Reads what the table dialog shows, then presses its OK.
std::function<void(CDialog&)> ReadAndClose(Shown& shown)
{
    return [&shown](CDialog& d) {
        auto* table = dynamic_cast<BadBlockTableDialog*>(&d);
        ASSERT_NE(table, nullptr);
        // The layout supplies the control ids, which lets one reader serve both table dialogs
        // although their ids may differ.
        const BadBlockDialogLayout& l = table->Layout();
        // Tells the two dialogs apart by their runtime type: the cast gives null for a table
        // dialog that is not the reconstruction one.
        shown.rebuildDialog = dynamic_cast<RebuildBadBlockTableDialog*>(&d) != nullptr;
        CString caption;
        d.GetWindowText(caption);
        shown.title = caption.str();
        shown.header = TextOf(d, l.header);
        shown.system = TextOf(d, l.systemName);
        shown.controller = TextOf(d, l.controllerName);
        shown.systemLabel = TextOf(d, l.systemLabel);
        shown.controllerLabel = TextOf(d, l.controllerLabel);
        CListCtrl& list = table->List();
        // Header texts are read from the Qt widget behind the list and joined with the width, as
        // in "Virtual Disk/130", so one comparison covers title, order and width.
        if (auto* view = qobject_cast<QTreeWidget*>(list.Widget()))
            for (int c = 0; c < view->columnCount(); ++c)
                shown.columns.push_back(view->headerItem()->text(c).toStdString() + "/" +
                                        std::to_string(list.GetColumnWidth(c)));
        for (int r = 0; r < list.GetItemCount(); ++r)
            shown.rows.push_back({list.GetItemText(r, 0).str(), list.GetItemText(r, 1).str(),
                                  list.GetItemText(r, 2).str(), std::to_string(list.GetItemImage(r))});
        // Pressed last, since the controls can be read only while the dialog exists; it also lets
        // Show return.
        Click(d, l.ok);
    };
}

// Opens the table of `Presenter` on the rig's page and reads what it shows.
template <class Presenter>
void ShowTable(ControllerRig& rig, Shown& shown)
{
    // A failed assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // avoid checking an unfilled struct.
    std::unique_ptr<Presenter> presenter = Presenter::Create(&rig.Page());
    ASSERT_NE(presenter, nullptr);
    // Must be set up before Show, which does not return until the callback has closed the dialog.
    WhenModal read(ReadAndClose(shown));
    EXPECT_TRUE(presenter->Show());
}

std::string ControllerName(ControllerRig& rig)
{
    MOStatusHandle s;
    return rig.Controller()->GetName(s).Data();
}

class BadBlockTables : public ::testing::Test {
protected:
    void SetUp() override { hd::ui::EnsureApplication(); }
    // Handles events still queued after a dialog has closed, so they do not run into the next
    // test.
    void TearDown() override { hd::ui::ProcessEvents(); }

    hd::ui::ScopedRecordingUi ui;
};

} // namespace

TEST_F(BadBlockTables, TheReconstructionTableListsTheEntriesOfItsVirtualDisksInTableOrder)
{
    ControllerRig rig([](hd::zq410::Emulator& emu) {
        // The arguments are table, virtual disk, first block and block count; table 0 is the one
        // the reconstruction dialog reads and table 1 the write back one.
        emu.AppendBadBlock(0, 0, 1000, 5);
        emu.AppendBadBlock(0, 0, 2000, 7);
        emu.AppendBadBlock(0, 7, 10, 1); // no virtual disk 7
    });
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    Shown shown;
    ASSERT_NO_FATAL_FAILURE(ShowTable<RebuildBadBlockPresenter>(rig, shown));
    EXPECT_TRUE(shown.rebuildDialog);
    EXPECT_EQ(shown.title, "Reconstruct Bad Block Table");
    // Three entries were appended, but the header counts 2: the entry for the absent virtual disk
    // 7 is left out of the number as well as the rows.
    EXPECT_EQ(shown.header, "Table Entries [2]:");
    EXPECT_EQ(shown.system, "alpha");
    EXPECT_EQ(shown.controller, ControllerName(rig));
    EXPECT_EQ(shown.systemLabel, "System:");
    EXPECT_EQ(shown.controllerLabel, "Controller:");
    EXPECT_EQ(shown.columns, (std::vector<std::string>{"Virtual Disk/130", "Starting Block Address/130",
                                                       "Number of Blocks/130"}));
    const std::string drive0 = rig.DriveName(0);
    const std::string good = std::to_string(sheetimages::VirtualDiskStateImage(2));
    EXPECT_EQ(shown.rows, (std::vector<std::vector<std::string>>{{drive0, "1000", "5", good},
                                                                 {drive0, "2000", "7", good}}));
}

TEST_F(BadBlockTables, TheWriteBackTableShowsItsOwnEntriesWithSignedCounts)
{
    ControllerRig rig([](hd::zq410::Emulator& emu) {
        emu.AppendBadBlock(0, 0, 1000, 5); // the other table
        // Both values have all their bits set. 0x3FFFFFF is 67108863 and stays positive, while the
        // count 0xFFFF is shown as a signed 16-bit number, which makes it -1.
        emu.AppendBadBlock(1, 1, 0x3FFFFFF, 0xFFFF);
    });
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    Shown shown;
    ASSERT_NO_FATAL_FAILURE(ShowTable<WriteBackBadBlockPresenter>(rig, shown));
    EXPECT_FALSE(shown.rebuildDialog);
    // The trailing space belongs to the expected title.
    EXPECT_EQ(shown.title, "Write Back Bad Block Table ");
    EXPECT_EQ(shown.header, "Table Entries [1]:");
    // ASSERT guards the indexing below; one row also shows that the entry of table 0 did not leak
    // into this dialog.
    ASSERT_EQ(shown.rows.size(), 1u);
    EXPECT_EQ(shown.rows[0][0], rig.DriveName(1));
    EXPECT_EQ(shown.rows[0][1], "67108863");
    EXPECT_EQ(shown.rows[0][2], "-1");
}

TEST_F(BadBlockTables, AnEmptyTableOpensWithNoRows)
{
    ControllerRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    for (const bool rebuild : {true, false}) {
        SCOPED_TRACE(rebuild ? "rebuild" : "write-back");
        // A fresh struct for each pass, so rows or a header from the first dialog cannot satisfy
        // the checks on the second.
        Shown shown;
        if (rebuild)
            ASSERT_NO_FATAL_FAILURE(ShowTable<RebuildBadBlockPresenter>(rig, shown));
        else
            ASSERT_NO_FATAL_FAILURE(ShowTable<WriteBackBadBlockPresenter>(rig, shown));
        EXPECT_EQ(shown.header, "Table Entries [0]:");
        EXPECT_TRUE(shown.rows.empty());
    }
}

TEST_F(BadBlockTables, HelpOpensTheButtonsTopicAndAControlsPopUp)
{
    ControllerRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    std::unique_ptr<WriteBackBadBlockPresenter> presenter = WriteBackBadBlockPresenter::Create(&rig.Page());
    ASSERT_NE(presenter, nullptr);
    bool stillOpen = false;
    WhenModal act([&](CDialog& d) {
        const BadBlockDialogLayout& l = static_cast<BadBlockTableDialog&>(d).Layout();
        Click(d, l.help);
        CWnd* list = d.GetDlgItem(l.list);
        // The list takes the focus before F1 is simulated, so that the key asks for the help of
        // this control and not of the button just clicked.
        list->SetFocus();
        hd::ui::SimulateKeyPress(list->m_hWnd, VK_F1);
        // Lets the key press be handled before the dialog's state is read and OK closes it.
        hd::ui::ProcessEvents();
        // Neither kind of help may close the dialog, so it has to be the active modal one still.
        stillOpen = hd::ui::ActiveModalDialog() == d.m_hWnd;
        Click(d, l.ok);
    });
    EXPECT_TRUE(presenter->Show());
    EXPECT_TRUE(stillOpen);
    // The order matters: the button's topic 9457 was asked for first, then the pop-up 9406 for the
    // list.
    EXPECT_EQ(HelpCalls(*ui), (std::vector<std::pair<UINT, ULONG_PTR>>{{HELP_CONTEXT, 9457},
                                                                      {HELP_CONTEXTPOPUP, 9406}}));
}

TEST_F(BadBlockTables, WithoutAControllerNothingIsShown)
{
    ControllerNode node(FNCString("ctl9"), nullptr, nullptr);
    StoragePage page(node, 0);
    std::unique_ptr<RebuildBadBlockPresenter> presenter = RebuildBadBlockPresenter::Create(&page);
    ASSERT_NE(presenter, nullptr);
    // Not expected to run. If a dialog did open, this would close it, so the test would fail on
    // the count instead of hanging in Show.
    WhenModal never([](CDialog& d) { d.EndDialog(IDCANCEL); });
    EXPECT_FALSE(presenter->Show());
    EXPECT_EQ(never.Count(), 0);
    // A null page still yields a presenter that can be called; it just answers false.
    EXPECT_EQ(RebuildBadBlockPresenter::Create(nullptr)->Show(), false);
}

TEST_F(BadBlockTables, ACountPastTheHundredEntriesReadsNoFurther)
{
    ControllerRig rig([](hd::zq410::Emulator& emu) {
        // 808 bytes are an 8-byte head and 100 entries of 8 bytes each.
        std::vector<std::uint8_t> table(808, 0);
        // The count is stored low byte first: 0x88 and 0x13 make 0x1388, which is 5000.
        table[0] = 0x88; // 5000 entries claimed
        table[1] = 0x13;
        for (int i = 0; i < 100; ++i) {
            // Entry i starts at 8 + 8 * i with its block number, and its block count follows 4
            // bytes later. The last entry, i = 99, has them at 800 and 804 and ends at byte 807,
            // the end of the table.
            table[8 + 8 * i] = static_cast<std::uint8_t>(i); // drive 0, block i
            table[12 + 8 * i] = 1;
        }
        emu.SetBadBlockTable(0, table);
    });
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    Shown shown;
    ASSERT_NO_FATAL_FAILURE(ShowTable<RebuildBadBlockPresenter>(rig, shown));
    EXPECT_EQ(shown.header, "Table Entries [100]:");
    ASSERT_EQ(shown.rows.size(), 100u);
    // Blocks run from 0 to 99, so 99 in the last row shows that the final real entry was read and
    // nothing after it.
    EXPECT_EQ(shown.rows.back()[1], "99");
}
