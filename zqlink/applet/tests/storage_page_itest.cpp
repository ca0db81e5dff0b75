// The Storage Page against the real agent: zqsim with its default preset and
// zqagent on the test's data root; the page's configuration lock with the
// lock dialog scripted and message boxes recorded.
#include "support/RealAgent.h"

#include "platform/ui/UiService.h"
#include "platform/win32/Identity.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOProxies.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace applettest;

namespace {

// The lock dialog, answering from a script (0 when it runs out) and
// recording the holder and controller it was raised for.
class ScriptedLockDialog {
public:
    // Installs a factory that captures this object, so it must stay in place until the destructor
    // puts the former factory back.
    ScriptedLockDialog()
    {
        previous_ = ConfigLockPresenter::SetFactory(
            [this](HWND, const FNCString& holder, const FNCString& controller) -> std::unique_ptr<ConfigLockPresenter> {
                raised.emplace_back(holder.Data(), controller.Data());
                // The answer is fixed when the dialog is made, not when Ask runs. With answers {0,
                // 1} the first dialog gives 0, the second 1 and a third 0 again.
                const int answer = answers.empty() ? 0 : answers.front();
                if (!answers.empty())
                    answers.pop_front();
                return std::make_unique<Presenter>(answer);
            });
    }
    ~ScriptedLockDialog() { ConfigLockPresenter::SetFactory(previous_); }

    std::deque<int> answers;
    std::vector<std::pair<std::string, std::string>> raised; // (holder, controller)

private:
    class Presenter : public ConfigLockPresenter {
    public:
        explicit Presenter(int answer) : answer_(answer) {}
        int Ask() override { return answer_; }

    private:
        int answer_;
    };
    // Whatever factory was installed before, kept so that one test's script does not leak into the
    // next.
    ConfigLockPresenter::Factory previous_;
};

// Joins a page to the live agent's controller, so the lock tests can change the lock behind the
// page's back through the same controller and then see how the page copes.
class StoragePageLock : public AgentTest {
protected:
    void SetUp() override
    {
        // A fatal failure inside OpenAgent returns only from that function. This wrapper stops
        // SetUp too, before the controller is used.
        ASSERT_NO_FATAL_FAILURE(OpenAgent());
        node = std::make_unique<ControllerNode>(FNCString("ctl0"), controller, nullptr);
        page = std::make_unique<StoragePage>(*node, 0);
    }

    void TearDown() override
    {
        // The page and node go before the agent is closed, since the node was given the controller
        // that comes with it.
        page.reset();
        node.reset();
        CloseAgent();
    }

    std::unique_ptr<ControllerNode> node;
    std::unique_ptr<StoragePage> page;
    hd::ui::ScopedRecordingUi ui;
};

} // namespace

TEST(StoragePageIdentity, IsUserAtComputer)
{
    char user[200];
    // Each size goes in as the buffer's capacity and comes back as a length. The two calls differ
    // on counting the terminator, so the strings below are built from the terminated buffers and
    // not from the sizes.
    DWORD userSize = sizeof user;
    char computer[200];
    DWORD computerSize = sizeof computer;
    ASSERT_TRUE(GetUserNameA(user, &userSize));
    ASSERT_TRUE(GetComputerNameA(computer, &computerSize));
    EXPECT_EQ(std::string(GetUserAtComputer().Data()), std::string(user) + "@" + computer);
}

TEST_F(StoragePageLock, AnotherIdentitysLockRaisesTheDialogWithItsNameAndOverrideTakesIt)
{
    MOStatusHandle s;
    // Locks through the controller directly, under a foreign name, so the page's own depth stays 0
    // while the agent has a holder.
    ASSERT_EQ(controller->LockConfiguration(FNCString("bob@elsewhere"), s), 1) << Message(s);
    ScriptedLockDialog dialog;
    // One answer for each attempt below: 0 cancels and leaves the other holder's lock standing, 1
    // overrides it.
    dialog.answers = {0, 1};

    EXPECT_FALSE(page->AcquireConfigLock(controller)); // cancelled
    ASSERT_EQ(dialog.raised.size(), 1u);
    EXPECT_EQ(dialog.raised[0].first, "bob@elsewhere");
    EXPECT_EQ(dialog.raised[0].second, std::string(node->GetControllerNameText().Data()));
    EXPECT_EQ(page->LockDepth(), 0);
    EXPECT_FALSE(LockFree());

    EXPECT_TRUE(page->AcquireConfigLock(controller)); // overridden
    EXPECT_EQ(dialog.raised.size(), 2u);
    EXPECT_EQ(page->LockDepth(), 1);
    MOStatusHandle q;
    EXPECT_EQ(std::string(controller->GetLockOwner(q).Data()), std::string(page->GetIdentity().Data()));
    // Zero means the lock is still the page's own. The call then shows no box and leaves the depth
    // at 1 for the release that follows.
    EXPECT_EQ(page->ReportConfigLockFailure(controller), 0) << "the page still holds it";
    page->ReleaseConfigLock(controller);
    EXPECT_EQ(page->LockDepth(), 0);
    EXPECT_TRUE(LockFree());
    EXPECT_TRUE(ui->Boxes().empty());
}

// Follows the depth through 1, 2, 1 and 0. Only the step from 1 to 0 frees the lock at the agent,
// and a further release must not take the depth below 0.
TEST_F(StoragePageLock, NestedLocksOfThePageAskNobodyAndTheOutermostReleaseUnlocks)
{
    ScriptedLockDialog dialog;
    ASSERT_TRUE(page->AcquireConfigLock(controller));
    ASSERT_TRUE(page->AcquireConfigLock(controller)); // the agent names the page itself
    EXPECT_EQ(page->LockDepth(), 2);
    EXPECT_TRUE(dialog.raised.empty());
    page->ReleaseConfigLock(controller);
    EXPECT_FALSE(LockFree()) << "the inner release keeps the lock";
    page->ReleaseConfigLock(controller);
    EXPECT_TRUE(LockFree());
    page->ReleaseConfigLock(controller); // one too many does nothing
    EXPECT_EQ(page->LockDepth(), 0);
    EXPECT_TRUE(ui->Boxes().empty());
}

TEST_F(StoragePageLock, ALockBrokenByAnotherIsReportedAndLeftToItsHolder)
{
    ASSERT_TRUE(page->AcquireConfigLock(controller));
    MOStatusHandle broken;
    // Unlocking under the page's own identity frees the lock at the agent while the page still
    // counts a depth of 1, which is how a broken lock looks from the page.
    controller->UnlockConfiguration(page->GetIdentity(), broken);
    MOStatusHandle taken;
    ASSERT_EQ(controller->LockConfiguration(FNCString("eve@elsewhere"), taken), 1) << Message(taken);
    EXPECT_NE(page->ReportConfigLockFailure(controller), 0);
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Configuration lock broken by eve@elsewhere\n Operation will not be performed.");
    // The depth drops to 0 without an unlock at the agent, as the next check shows: the new holder
    // still owns the lock.
    EXPECT_EQ(page->LockDepth(), 0);
    MOStatusHandle q;
    EXPECT_EQ(std::string(controller->GetLockOwner(q).Data()), "eve@elsewhere");
}

TEST_F(StoragePageLock, ALostLockIsTakenBackToldAndReleased)
{
    ASSERT_TRUE(page->AcquireConfigLock(controller));
    MOStatusHandle lost;
    controller->UnlockConfiguration(page->GetIdentity(), lost);
    // Nobody holds the lock now, so the page can take it back, yet the result is still non-zero:
    // the configuration may have changed in between, and the caller must not go on.
    EXPECT_NE(page->ReportConfigLockFailure(controller), 0);
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Configuration lock was broken. Configuration may have changed. Operation cannot be performed.");
    EXPECT_TRUE(LockFree());
}

TEST_F(StoragePageLock, AStoppedAgentAsksToRetryAndNoEndsQuietly)
{
    parts->StopAgent();
    // The answer is queued first because the box comes up inside AcquireConfigLock. Any answer but
    // a refusal could mean another attempt against the stopped agent.
    ui->Answer(IDNO);
    ScriptedLockDialog dialog;
    EXPECT_FALSE(page->AcquireConfigLock(controller));
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The attempt to lock the controller configuration on the remote system for this "
                             "operation failed due to a network communication error.  Do you wish to retry?");
    // The low four bits of a message box type hold its button set. The mask leaves out icon and
    // other flags.
    EXPECT_EQ(boxes[0].type & 0xF, static_cast<UINT>(MB_YESNO));
    // A failed connection names no holder, so the lock dialog must stay away and only the retry
    // question appears.
    EXPECT_TRUE(dialog.raised.empty());
    EXPECT_EQ(page->LockDepth(), 0);
}
