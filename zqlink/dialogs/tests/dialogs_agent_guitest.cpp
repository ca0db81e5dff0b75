// The dialogs against the real agent (zqsim with its default preset and
// zqagent on the test's data root): the password asked for and refused, and
// another identity's configuration lock, and the bad block tables.
#include "support/DialogDriver.h"
#include "zqlink/applet/tests/support/RealAgent.h"

#include "zqlink/applet/BadBlockPresenters.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StorageMenus.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/dialogs/BadBlockDialogs.h"
#include "zqlink/dialogs/PromptDialogs.h"
#include "zqlink/dialogs/PromptResources.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOProxies.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include <deque>

using namespace applettest;
using namespace dialogtest;
using namespace promptres;

namespace {

// The test sets `handler` first and then calls Connect, which builds the node and the page on the
// agent's first controller. A handler made without a password asks for one during Connect, so such
// a test must have its Answers in place by then.
class DialogsWithAgent : public AgentTest {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        ASSERT_NO_FATAL_FAILURE(StartParts());
    }

    void TearDown() override
    {
        // The page was built on `*node`, so it goes before the node. Both go while the agent's
        // connection still stands, because the node was given its controller.
        page.reset();
        node.reset();
        CloseAgent();
        // Runs the window work still queued, so that nothing from this test is left for the next
        // one.
        hd::ui::ProcessEvents();
    }

    // Connects with the handler; the first controller of the agent.
    void Connect()
    {
        // A fatal failure returns from this function only. Callers therefore wrap Connect in the
        // same macro to stop the test as well.
        ASSERT_NO_FATAL_FAILURE(ConnectAgent());
        node = std::make_unique<ControllerNode>(FNCString("ctl0"), controller, nullptr);
        page = std::make_unique<StoragePage>(*node, 0);
    }

    std::unique_ptr<ControllerNode> node;
    std::unique_ptr<StoragePage> page;
    // Keeps message boxes and help calls as records, which the tests read back through Boxes and
    // HelpCalls.
    hd::ui::ScopedRecordingUi ui;
};

// Answers each dialog that runs with the next scripted step, recording the captions.
class Answers {
public:
    using Step = std::function<void(CDialog&)>;
    // The callback captures `this`, so the object must stay where it was built.
    explicit Answers(std::deque<Step> steps)
        : steps_(std::move(steps)), driver_([this](CDialog& d) {
              CString caption;
              d.GetWindowText(caption);
              captions.push_back(caption.str());
              // Only the security check names a system, so `systems` can be shorter than
              // `captions` and their indexes need not match.
              if (auto* check = dynamic_cast<SecurityCheckDialog*>(&d))
                  systems.push_back(check->GetSystemName().str());
              // A dialog beyond the script is cancelled so that its loop ends. Its caption was
              // recorded above, so the comparison of captions still shows it.
              if (steps_.empty()) {
                  d.EndDialog(IDCANCEL);
                  return;
              }
              // The step leaves the queue before it runs. A dialog opened from within the step
              // then gets the next step and not the same one again.
              Step step = std::move(steps_.front());
              steps_.pop_front();
              step(d);
          })
    {
    }
    std::vector<std::string> captions;
    std::vector<std::string> systems;

private:
    std::deque<Step> steps_;
    // Declared last, so the queue and the lists exist before the callback can run, and the driver
    // is gone before they are destroyed.
    WhenModal driver_;
};

Answers::Step Password(const char* text)
{
    // Captures the pointer, not the characters, so the text must outlive the step. The string
    // literals used here do.
    return [text](CDialog& d) {
        qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_PASSWORD)->Widget())->insert(text);
        Click(d, IDOK);
    };
}

Answers::Step Press(int id)
{
    return [id](CDialog& d) { Click(d, id); };
}

} // namespace

TEST_F(DialogsWithAgent, AWrongPasswordIsRefusedAndTheNextChangeAsksAgain)
{
    // No password is given here, so connecting raises the security check that `first` answers.
    handler = std::make_unique<ConnectionHandler>(FNCString(kAgentHost));
    {
        Answers first({Password("secret")});
        ASSERT_NO_FATAL_FAILURE(Connect());
    }

    // A change made while no password is cached asks; a wrong one is refused,
    // and the change asks once more, which is cancelled.
    handler->InvalidatePassword();
    MOStatusHandle s;
    {
        // One step for each expected dialog: the wrong password, OK on the refusal, Cancel on the
        // second question. The block ends this script before `again` starts its own.
        Answers wrong({Password("wrong"), Press(IDOK), Press(IDCANCEL)});
        // LockConfiguration gives 1 for success. After the cancelled question it must give
        // something else.
        EXPECT_NE(controller->LockConfiguration(FNCString("me@here"), s), 1);
        EXPECT_EQ(wrong.captions, (std::vector<std::string>{"Security Check", "Incorrect Password", "Security Check"}));
        ASSERT_FALSE(wrong.systems.empty());
        EXPECT_EQ(wrong.systems.front(), kAgentHost);
    }
    // The next change asks again; the right password goes through.
    Answers again({Password("secret")});
    MOStatusHandle t;
    EXPECT_EQ(controller->LockConfiguration(FNCString("me@here"), t), 1) << Message(t);
    EXPECT_EQ(again.captions, std::vector<std::string>{"Security Check"});
    const auto boxes = ui->Boxes();
    // The streamed text is evaluated only when the expectation fails, so `front()` is not called
    // on an empty vector.
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

TEST_F(DialogsWithAgent, EscapeKeepsAnotherUsersLockHelpStaysAndOverrideTakesIt)
{
    // With the password cached from the start no security check comes up, and the captions below
    // list the lock dialog alone.
    handler = std::make_unique<ConnectionHandler>(FNCString(kAgentHost), new PasswordCacheEntry(kAgentPassword));
    ASSERT_NO_FATAL_FAILURE(Connect());
    MOStatusHandle s;
    // The lock is taken under another identity, which is what makes the page ask before it takes
    // the lock itself.
    ASSERT_EQ(controller->LockConfiguration(FNCString("bob@elsewhere"), s), 1) << Message(s);

    std::string message;
    {
        // The message is read before Escape ends the dialog, while its controls still exist.
        Answers escape({[&](CDialog& d) {
            message = TextOf(d, IDC_LOCK_MESSAGE);
            hd::ui::SimulateKeyPress(d.m_hWnd, VK_ESCAPE);
        }});
        EXPECT_FALSE(page->AcquireConfigLock(controller));
        EXPECT_EQ(escape.captions, std::vector<std::string>{"Configuration Lock Dialog"});
    }
    EXPECT_EQ(message, "Controller " + std::string(node->GetControllerNameText().Data()) +
                           "  ::   bob@elsewhere   Override configuration lock?");
    // A refused lock must not count: the depth stays 0 here and becomes 1 only after the override
    // below.
    EXPECT_EQ(page->LockDepth(), 0);
    EXPECT_FALSE(LockFree()) << "Escape keeps the holder's lock";

    bool stayed = false;
    Answers help({[&](CDialog& d) {
        Click(d, IDC_LOCK_HELP);
        // Lets a close that Help might have queued take effect before the check that the dialog is
        // still the active one.
        hd::ui::ProcessEvents();
        stayed = hd::ui::ActiveModalDialog() == d.m_hWnd;
        Click(d, IDC_LOCK_OVERRIDE);
    }});
    EXPECT_TRUE(page->AcquireConfigLock(controller));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(page->LockDepth(), 1);
    EXPECT_EQ(HelpCalls(*ui), (std::vector<std::pair<UINT, ULONG_PTR>>{{HELP_CONTEXT, IDD_CONFIG_LOCK}}));
    // Gives back the one level taken by the override, which also frees the lock at the agent.
    page->ReleaseConfigLock(controller);
    EXPECT_TRUE(LockFree());
}

TEST_F(DialogsWithAgent, TheBadBlockTablesComeFromTheControllerThroughTheAgent)
{
    // The entries are added while the agent is stopped. The handler is made after the restart, so
    // it connects to the agent that is now running.
    parts->StopAgent();
    // Two entries start with 0 and one with 7. The first table below is expected to count 2, not
    // 3.
    for (const char* args : {"badblock rebuild 0 1000 5", "badblock rebuild 0 2000 7", "badblock rebuild 7 10 1"})
        ASSERT_EQ(parts->Zqsim(args), 0) << args;
    ASSERT_TRUE(parts->StartAgent());
    handler = std::make_unique<ConnectionHandler>(FNCString(kAgentHost), new PasswordCacheEntry(kAgentPassword));
    ASSERT_NO_FATAL_FAILURE(Connect());

    std::vector<std::string> headers;
    std::vector<int> rows;
    // The steps run in the order of the two commands below. Their casts are unchecked, so they
    // rely on each command opening a bad block table.
    Answers read({[&](CDialog& d) {
                      auto& table = static_cast<BadBlockTableDialog&>(d);
                      headers.push_back(TextOf(d, table.Layout().header));
                      rows.push_back(table.List().GetItemCount());
                      Click(d, table.Layout().ok);
                  },
                  [&](CDialog& d) {
                      auto& table = static_cast<BadBlockTableDialog&>(d);
                      headers.push_back(TextOf(d, table.Layout().header));
                      rows.push_back(table.List().GetItemCount());
                      Click(d, table.Layout().ok);
                  }});
    // The page's commands under Bad Block Tables open them.
    EXPECT_EQ(page->OnCommand(storagecmd::kRebuildBadBlocks), 0);
    EXPECT_EQ(page->OnCommand(storagecmd::kWriteBackBadBlocks), 0);
    EXPECT_EQ(read.captions, (std::vector<std::string>{"Reconstruct Bad Block Table", "Write Back Bad Block Table "}));
    EXPECT_EQ(headers, (std::vector<std::string>{"Table Entries [2]:", "Table Entries [0]:"}));
    EXPECT_EQ(rows, (std::vector<int>{2, 0}));
}
