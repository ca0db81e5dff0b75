// The notices of how an operation went: modeless windows that stay until the
// user dismisses them, whose Details show the reconstruction table.
#include "support/ControllerRig.h"
#include "support/DialogDriver.h"

#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/dialogs/BadBlockDialogs.h"
#include "zqlink/dialogs/OperationNotices.h"
#include "zqlink/dialogs/PromptResources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

using namespace dialogtest;
using namespace promptres;

namespace {

// The presenters returned by Create hold the notices, and the tests reach the windows through
// Newest. Because the notices are modeless, a test clicks them directly and needs WhenModal only
// for the table behind Details.
class OperationNotices : public ::testing::Test {
protected:
    void SetUp() override { hd::ui::EnsureApplication(); }
    void TearDown() override { hd::ui::ProcessEvents(); }

    // The notice window of the newest top-level dialog of that template.
    static NoticeDialog* Newest(UINT templateId)
    {
        NoticeDialog* found = nullptr;
        // A notice has no modal loop that would hand it to a callback, so it is looked up among
        // the application's top-level widgets, whether visible or hidden.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The property holds the window handle as a number. Widgets without it have no CWnd to
            // look up.
            const QVariant handle = w->property("hd_hwnd");
            if (!handle.isValid())
                continue;
            // The cast gives null for windows of another class, and the next test skips them.
            auto* d = dynamic_cast<NoticeDialog*>(CWnd::FromHandle(reinterpret_cast<HWND>(handle.value<qulonglong>())));
            // The largest handle counts as the newest, which relies on handles growing as windows
            // are created. Of two matching notices with handles 5 and 9, the one with 9 is
            // returned.
            if (d && d->GetTemplateId() == templateId && (!found || d->m_hWnd > found->m_hWnd))
                found = d;
        }
        return found;
    }

    // Fixes the disk, system and caption, so that a test varies only the operation. The notice
    // closes with the returned presenter, so the caller must keep it as long as the window is
    // needed.
    static std::unique_ptr<OperationDetailsPresenter> Details(const char* operation, StoragePage& page,
                                                              HWND owner = nullptr)
    {
        return OperationDetailsPresenter::Create("LD0", operation, "alpha", "Virtual Disk - Rebuild", owner, &page);
    }

    hd::ui::ScopedRecordingUi ui;
};

} // namespace

TEST_F(OperationNotices, AnEmptyReconstructionTableLeavesNoDetails)
{
    // This rig is given no bad blocks, so the table is empty: Details is disabled and the message
    // says that there is nothing more to see.
    ControllerRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    auto notice = Details("Rebuild Failed", rig.Page());
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->IsOpen());
    auto* d = dynamic_cast<VirtualDiskConfirmationDialog*>(Newest(IDD_VIRTUAL_DISK_NOTICE));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsWindowVisible()) << "shown at once, without a loop of its own";
    EXPECT_FALSE(d->GetDlgItem(IDC_NOTICE_DETAILS)->IsWindowEnabled());
    EXPECT_EQ(TextOf(*d, IDC_NOTICE_MESSAGE), "Rebuild Failed on LD0 on system alpha.  No additional details available.");
    EXPECT_EQ(TextOf(*d, IDC_NOTICE_OK), "OK");
    CString title;
    d->GetWindowText(title);
    EXPECT_EQ(title, "Virtual Disk - Rebuild");
    EXPECT_NE(dynamic_cast<CStatic*>(d->GetDlgItem(IDC_NOTICE_ICON))->GetIcon(), nullptr);
}

TEST_F(OperationNotices, ATableWithEntriesOffersItsDetails)
{
    // The callback fills the emulator's table while the rig is set up, so the entry is there when
    // the notice decides about Details.
    ControllerRig rig([](hd::zq410::Emulator& emu) { emu.AppendBadBlock(0, 0, 1000, 5); });
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    struct Case {
        const char* operation;
        const char* message;
    };
    // The blanks are part of the expected texts. The repair message has one before LD0 and two
    // before "Select", while the other two messages have it the other way round.
    const Case cases[] = {
        {"Parity Check w/ Repair failed",
         "Parity Check w/ Repair failed on LD0 on system alpha.  Select Details to view the repaired bad blocks."},
        {"Rebuild Failed",
         "Rebuild Failed on  LD0 on system alpha. Select Details to view the Reconstruct Bad Block Tables."},
        {"Parity Check failed",
         "Parity Check failed on  LD0 on system alpha. Select Details to view the Reconstruct Bad Block Tables."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // The presenter lives for one pass, so the notice of the previous case is closed before
        // Newest looks for this one.
        auto notice = Details(c.operation, rig.Page());
        auto* d = Newest(IDD_VIRTUAL_DISK_NOTICE);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->GetDlgItem(IDC_NOTICE_DETAILS)->IsWindowEnabled());
        EXPECT_EQ(TextOf(*d, IDC_NOTICE_MESSAGE), c.message);
    }
}

TEST_F(OperationNotices, DetailsShowTheReconstructionTableAndTheNoticeStays)
{
    // The entries differ in their second argument, 0 and 1, and both are counted in the header
    // "[2]".
    ControllerRig rig([](hd::zq410::Emulator& emu) {
        emu.AppendBadBlock(0, 0, 1000, 5);
        emu.AppendBadBlock(0, 1, 64, 2);
    });
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    auto notice = Details("Rebuild Failed", rig.Page());
    auto* d = Newest(IDD_VIRTUAL_DISK_NOTICE);
    ASSERT_NE(d, nullptr);
    std::vector<std::string> headers;
    // Runs once for each table that Details opens. ASSERT_NE leaves only this lambda, not the test
    // around it.
    WhenModal table([&](CDialog& shown) {
        auto* t = dynamic_cast<RebuildBadBlockTableDialog*>(&shown);
        ASSERT_NE(t, nullptr);
        headers.push_back(TextOf(shown, t->Layout().header));
        Click(shown, t->Layout().ok);
    });
    // Each click returns after its table was closed, so two clicks give two headers. The second
    // one shows that Details can be opened again.
    Click(*d, IDC_NOTICE_DETAILS);
    Click(*d, IDC_NOTICE_DETAILS);
    EXPECT_EQ(headers, (std::vector<std::string>{"Table Entries [2]:", "Table Entries [2]:"}));
    EXPECT_TRUE(notice->IsOpen());
    EXPECT_TRUE(d->IsWindowVisible());
}

TEST_F(OperationNotices, TwoNoticesCloseIndependentlyByOkEscapeOrTheCloseBox)
{
    ControllerRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    struct Case {
        const char* how;
        // The OK button has a different id in the two templates, so the caller passes it. Escape
        // and the close box don't need it.
        std::function<void(NoticeDialog&, int ok)> dismiss;
    };
    const Case cases[] = {
        {"OK", [](NoticeDialog& d, int ok) { Click(d, ok); }},
        {"Escape", [](NoticeDialog& d, int) { hd::ui::SimulateKeyPress(d.m_hWnd, VK_ESCAPE); }},
        {"close box", [](NoticeDialog& d, int) { d.Widget()->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The two presenters use different templates, so Newest finds each window by its template
        // id, whichever was created last.
        auto first = Details("Rebuild Failed", rig.Page());
        NoticeDialog* firstWindow = Newest(IDD_VIRTUAL_DISK_NOTICE);
        auto second = OperationNoticePresenter::Create("LD1", "Rebuild completed", "alpha", "Physical Device", nullptr);
        ASSERT_NE(second, nullptr);
        NoticeDialog* secondWindow = Newest(IDD_LOGICAL_DRIVE_NOTICE);
        ASSERT_NE(firstWindow, nullptr);
        ASSERT_NE(secondWindow, nullptr);
        EXPECT_EQ(TextOf(*secondWindow, IDC_PLAIN_MESSAGE), "Rebuild completed on Virtual Disk, LD1, on system alpha");

        // The later notice is dismissed first, and the earlier one must stay open. It is then
        // dismissed in the same way.
        c.dismiss(*secondWindow, IDC_PLAIN_OK);
        hd::ui::ProcessEvents();
        // The presenter outlives its window and reports it as closed. Resetting it afterwards must
        // work with the window already gone.
        EXPECT_FALSE(second->IsOpen());
        EXPECT_TRUE(first->IsOpen());
        second.reset();
        c.dismiss(*firstWindow, IDC_NOTICE_OK);
        hd::ui::ProcessEvents();
        EXPECT_FALSE(first->IsOpen());
        first.reset();
        hd::ui::ProcessEvents();
    }
}

TEST_F(OperationNotices, TheyCloseWithTheirPageOrTheirForm)
{
    ControllerRig rig([](hd::zq410::Emulator& emu) { emu.AppendBadBlock(0, 0, 1000, 5); });
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    // A plain popup window stands in the role of the form whose handle the notices get as their
    // owner.
    CWnd form;
    ASSERT_TRUE(form.CreateEx(0, "FormTest", "form", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, 0));
    StoragePage& page = rig.Page();
    ASSERT_TRUE(page.ShowNotice({"LD0", 18, 0, form.m_hWnd}));   // a rebuild failed: with details
    ASSERT_TRUE(page.ShowNotice({"LD0", 17, 0, form.m_hWnd}));   // a rebuild completed: plain
    // Without an owner this notice depends on the page alone, so it would not go with the form.
    ASSERT_TRUE(page.ShowNotice({"LD1", 17, 0, nullptr}));
    EXPECT_EQ(page.OpenNoticeCount(), 3u);

    // The user dismisses one (the newest, without owner); the page lets go of it.
    NoticeDialog* plain = Newest(IDD_LOGICAL_DRIVE_NOTICE);
    ASSERT_NE(plain, nullptr);
    // Two plain notices are open at this point. Newest picks the one shown last, so the two that
    // are left both belong to the form.
    Click(*plain, IDC_PLAIN_OK);
    hd::ui::ProcessEvents();
    EXPECT_EQ(page.OpenNoticeCount(), 2u);

    // The form goes: its notices go with it.
    form.DestroyWindow();
    hd::ui::ProcessEvents();
    EXPECT_EQ(page.OpenNoticeCount(), 0u);

    // The page closes the rest.
    ASSERT_TRUE(page.ShowNotice({"LD1", 18, 0, nullptr}));
    EXPECT_EQ(page.OpenNoticeCount(), 1u);
    page.CloseNotices();
    hd::ui::ProcessEvents();
    EXPECT_EQ(page.OpenNoticeCount(), 0u);
    // Newest also sees hidden windows, so null means that the windows are gone and not just out of
    // sight.
    EXPECT_EQ(Newest(IDD_VIRTUAL_DISK_NOTICE), nullptr);
    EXPECT_EQ(Newest(IDD_LOGICAL_DRIVE_NOTICE), nullptr);
}

TEST_F(OperationNotices, APageClosedWhileDetailsAreShownLeavesNothingBehind)
{
    ControllerRig rig([](hd::zq410::Emulator& emu) { emu.AppendBadBlock(0, 0, 1000, 5); });
    ASSERT_TRUE(rig.Ready()) << rig.Failure();
    auto notice = Details("Rebuild Failed", rig.Page());
    auto* d = Newest(IDD_VIRTUAL_DISK_NOTICE);
    ASSERT_NE(d, nullptr);
    // `notice` is captured by reference, so the reset destroys the very presenter whose Details
    // click is still waiting for this table.
    WhenModal table([&](CDialog& shown) {
        notice.reset(); // the notice's presenter goes while its Details run
        hd::ui::ProcessEvents();
        // The table must still be closed by hand. The click on Details returns only when its loop
        // ends.
        Click(shown, static_cast<BadBlockTableDialog&>(shown).Layout().ok);
    });
    // After the table closes, control returns into the notice's click handling with its presenter
    // gone. That return is what this test exercises.
    Click(*d, IDC_NOTICE_DETAILS);
    hd::ui::ProcessEvents();
    EXPECT_EQ(notice, nullptr);
    EXPECT_EQ(Newest(IDD_VIRTUAL_DISK_NOTICE), nullptr);
}
