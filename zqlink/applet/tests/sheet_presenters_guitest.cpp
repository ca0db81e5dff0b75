// The life of the sheet presenters and the page's list of them: a presenter
// goes on the user-interface thread after the handler that ended it has
// returned, and not while another thread holds it; the user-interface thread
// never waits for the holder.
#include "zqlink/applet/SheetPresenters.h"

#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"

#include "platform/ui/AfxApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> g_deleted{0};

class CountingPresenter : public SheetObjectRef {
public:
    explicit CountingPresenter(std::atomic<bool>* deletedOnGui = nullptr, StoragePage* page = nullptr)
        : SheetObjectRef(page), deletedOnGui_(deletedOnGui)
    {
    }
    ~CountingPresenter() override
    {
        ++g_deleted;
        if (deletedOnGui_)
            *deletedOnGui_ = hd::ui::OnGuiThread();
    }
    void RequestRefresh() override { ++refreshRequests; }
    int GetKind() const override { return kSheetController; }
    void OnSheetClosed(bool, bool) override {}
    bool IsSameObject(CMOObject*) override { return false; }
    void Activate() override {}
    void Destroy() override
    {
        Retire();
        // Still here: the end comes after this handler.
        alive_after_destroy = g_deleted.load() == deletedBefore;
    }
    void HideSheet() override { ++hidden; }

    std::atomic<int> refreshRequests{0};
    std::atomic<int> hidden{0};
    int deletedBefore = 0;
    bool alive_after_destroy = false;

private:
    std::atomic<bool>* deletedOnGui_;
};

class SheetPresenterLife : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        g_deleted = 0;
    }
    void TearDown() override
    {
        hd::ui::ProcessEvents();
        EXPECT_EQ(SheetObjectRef::LiveCount(), 0);
    }
};

TEST_F(SheetPresenterLife, DestroyEndsThePresenterAfterItsHandlerReturns)
{
    auto* p = new CountingPresenter;
    p->deletedBefore = g_deleted.load();
    p->Destroy();
    EXPECT_TRUE(p->alive_after_destroy);
    EXPECT_EQ(p->hidden.load(), 1);
    p->Destroy(); // a second end changes nothing
    EXPECT_TRUE(hd::ui::WaitFor([] { return g_deleted.load() == 1; }, 5000));
}

TEST_F(SheetPresenterLife, AHeldPresenterGoesWhenItsLastUseIsReleasedOnAnotherThread)
{
    std::atomic<bool> onGui{false};
    auto* p = new CountingPresenter(&onGui);
    p->AddUse();
    p->AddUse();
    EXPECT_EQ(p->UseCount(), 2u);
    p->Retire();
    hd::ui::ProcessEvents(50);
    EXPECT_EQ(g_deleted.load(), 0); // held: it stays
    p->ReleaseUse();
    hd::ui::ProcessEvents(50);
    EXPECT_EQ(g_deleted.load(), 0);
    std::thread holder([p] { p->ReleaseUse(); });
    holder.join();
    EXPECT_TRUE(hd::ui::WaitFor([] { return g_deleted.load() == 1; }, 5000));
    EXPECT_TRUE(onGui.load());
}

TEST_F(SheetPresenterLife, ThePagesListHoldsRefreshesAndRetiresItsPresenters)
{
    ControllerNode node(FNCString("ctl0"), nullptr, nullptr);
    auto page = std::make_unique<StoragePage>(node, 0);
    auto* a = new CountingPresenter(nullptr, page.get());
    auto* b = new CountingPresenter(nullptr, page.get());
    page->AddSheetPresenter(a);
    page->AddSheetPresenter(b);
    page->AddSheetPresenter(nullptr);
    EXPECT_EQ(page->SheetPresenterCount(), 2u);

    page->RefreshSheets();
    EXPECT_EQ(a->refreshRequests.load(), 1);
    EXPECT_EQ(a->UseCount(), 0u);
    page->RemoveSheetPresenter(b); // taken off; never deleted by the page
    EXPECT_EQ(page->SheetPresenterCount(), 1u);
    b->Destroy();

    std::vector<SheetObjectRef*> copy = page->CopySheetPresenters();
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(a->UseCount(), 1u);
    // The page ends while another thread holds its copy: the held one stays.
    page.reset();
    EXPECT_TRUE(hd::ui::WaitFor([] { return g_deleted.load() == 1; }, 5000));
    hd::ui::ProcessEvents(50);
    EXPECT_EQ(g_deleted.load(), 1);
    EXPECT_EQ(a->hidden.load(), 1);
    std::thread holder([copy] { StoragePage::ReleaseSheetPresenters(copy); });
    holder.join();
    EXPECT_TRUE(hd::ui::WaitFor([] { return g_deleted.load() == 2; }, 5000));
}

} // namespace
