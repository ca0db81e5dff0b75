// The Storage Page's operation watches end to end inside the page: an update
// notice, the message to the form window, the reaction, and the notices that
// the page opens and closes.
#include "support/RecordingNotices.h"
#include "support/TestHost.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StoragePresenters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using applettest::RecordingNotices;
using applettest::Shown;

namespace {

// A stand-in for the storage form: hands watch messages to its page.
class Form {
public:
    // The handler captures the page by reference, so the page has to be alive whenever messages
    // are pumped to this window. Returning 1 is the message's result, and both parameters are
    // narrowed to 32 bits before the page sees them.
    explicit Form(StoragePage& page)
    {
        EXPECT_TRUE(window.CreateEx(0, "FormTest", "form", WS_POPUP, 0, 0, 10, 10, nullptr, 0));
        window.MapMessage(WM_STORAGE_OBJECT_UPDATE, [&page](WPARAM token, LPARAM index) {
            page.OnWatchMessage(static_cast<std::uint32_t>(token), static_cast<std::uint32_t>(index));
            return 1;
        });
        // Handed over only after the handler is mapped, so that a watch message sent to this
        // handle finds it.
        page.SetFormWindow(window.m_hWnd);
    }
    // Destroys the window without telling the page. A test that goes on using the page must call
    // SetFormWindow(nullptr) itself or build another Form.
    ~Form() { window.DestroyWindow(); }
    CWnd window;
};

// Builds a page on a node with no controller, so the tests need no agent: they feed event numbers
// straight into NotifyEvent and pump messages to let the form window react.
class StoragePageWatches : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        system = new hosttest::HostSystem("hostid", "alpha", "127.0.0.1");
        node = std::make_unique<ControllerNode>(FNCString("ctl0"), nullptr, system);
        page = std::make_unique<StoragePage>(*node, 0);
    }
    void TearDown() override
    {
        // The page was built on a reference to the node, and the node was given the system, so
        // they go in the reverse order of their making. A test may already have reset the page,
        // and a second reset does nothing.
        page.reset();
        node.reset();
        system->Release();
        hd::ui::ProcessEvents();
    }

    hosttest::HostSystem* system = nullptr;
    std::unique_ptr<ControllerNode> node;
    std::unique_ptr<StoragePage> page;
    hd::ui::ScopedRecordingUi ui;
};

} // namespace

TEST_F(StoragePageWatches, AParityCheckEndsWithItsNoticeOnTheFormAsItIsNow)
{
    RecordingNotices notices;
    auto first = std::make_unique<Form>(*page);
    page->Watches().Add("LD0", WatchParityAsked, 1);
    page->NotifyEvent("LD0", 9); // started
    // The reaction arrives as a window message, so without this pump the check for no notices
    // would pass before the page had reacted.
    hd::ui::ProcessEvents();
    EXPECT_TRUE(notices.shown.empty());

    first.reset(); // the form hidden and shown again is a new window
    // The page drops the destroyed window's handle here. The constructor of the second Form then
    // gives it the new one.
    page->SetFormWindow(nullptr);
    Form second(*page);
    page->NotifyEvent("LD0", 12); // completed with errors
    hd::ui::ProcessEvents();
    ASSERT_EQ(notices.shown.size(), 1u);
    const Shown& n = notices.shown[0];
    EXPECT_EQ(n.object, "LD0");
    EXPECT_EQ(n.message, "Parity Check w/ Repair completed with errors");
    EXPECT_EQ(n.title, "Virtual Disk - Parity Check w/ Repair");
    EXPECT_EQ(n.system, "alpha");
    // The watch was added while the first form was up, so this shows that the owner is the form
    // window at the time the notice opens.
    EXPECT_EQ(n.owner, second.window.m_hWnd);
    EXPECT_FALSE(n.details);
    EXPECT_TRUE(page->Watches().IsEmpty());
    EXPECT_EQ(notices.open, 1);

    // The page closes its notices when it goes.
    page.reset();
    EXPECT_EQ(notices.open, 0);
}

// Runs the same parity watch through the real form view, which must route the message to the
// attached page by itself.
TEST_F(StoragePageWatches, TheStorageFormHandsWatchMessagesToItsPage)
{
    RecordingNotices notices;
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "FormTest", "parent", WS_POPUP, 0, 0, 700, 500, nullptr, 0));
    auto* form = new StorageFormView; // deletes itself with its window
    ASSERT_TRUE(form->CreateForm(&parent));
    form->AttachPage(page.get());
    page->SetFormWindow(form->m_hWnd);
    page->Watches().Add("LD0", WatchParityAsked, 1);
    struct Step {
        std::uint32_t index;
        bool watched;
        std::size_t shown;
    };
    // The shown column is a running total: event 9 keeps the watch and leaves it at 0, event 12
    // ends the watch and brings it to 1.
    const Step steps[] = {{9, true, 0}, {12, false, 1}}; // started, completed with errors
    for (const Step& s : steps) {
        page->NotifyEvent("LD0", s.index);
        hd::ui::ProcessEvents();
        EXPECT_EQ(!page->Watches().IsEmpty(), s.watched) << s.index;
        EXPECT_EQ(notices.shown.size(), s.shown) << s.index;
    }
    ASSERT_EQ(notices.shown.size(), 1u);
    EXPECT_EQ(notices.shown[0].owner, form->m_hWnd);
    // The page lets go of the handle before the window is destroyed. After DestroyWindow the form
    // pointer must not be used.
    page->SetFormWindow(nullptr);
    form->DestroyWindow();
    parent.DestroyWindow();
    hd::ui::ProcessEvents();
    page.reset(); // closes its notices while they are recorded
}

TEST_F(StoragePageWatches, AFailedRebuildShowsItsDetailsAndTheReconstructDialog)
{
    RecordingNotices notices;
    Form form(*page);
    page->Watches().AddRebuild("DISK010");
    // Both events carry the number 6, so only the device name tells them apart. Had this one
    // matched the watch on DISK010, the notice would have come from the wrong disk.
    page->NotifyEvent("DISK000", 6); // another device
    page->NotifyEvent("DISK010", 6); // the new disk failed
    hd::ui::ProcessEvents();
    ASSERT_EQ(notices.shown.size(), 1u);
    EXPECT_EQ(notices.shown[0].message, "The new disk failed, causing rebuild operation to fail");
    EXPECT_EQ(notices.shown[0].title, "Physical Device - Rebuild");
    EXPECT_TRUE(notices.shown[0].details);
    EXPECT_EQ(notices.reconstructs, 1);
    page->CloseNotices();
    EXPECT_EQ(notices.open, 0);
}

// No RecordingNotices is installed here. The ending event must still use up the watch, even though
// no notice can be opened for it.
TEST_F(StoragePageWatches, WithoutADialogLibraryNoticesAreLeftOut)
{
    Form form(*page);
    page->Watches().Add("LD0", WatchInitializeAsked, 1);
    page->NotifyEvent("LD0", 22);
    hd::ui::ProcessEvents();
    EXPECT_EQ(page->OpenNoticeCount(), 0u);
    EXPECT_TRUE(page->Watches().IsEmpty());
}
