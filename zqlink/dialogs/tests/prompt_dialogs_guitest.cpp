// The prompts as the library raises them: through the presenters that the
// dialogs library installs when it loads, run as a user would answer them.
#include "support/DialogDriver.h"

#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/Presenters.h"
#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/dialogs/PromptDialogs.h"
#include "zqlink/dialogs/PromptResources.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QWidget>

#include <atomic>
#include <thread>

using namespace dialogtest;
using namespace promptres;

namespace {

// The tests create presenters and run them as the applet would. WhenModal must be set up before
// Run, Ask or Show, because those calls return only when the dialog has ended.
class Prompts : public ::testing::Test {
protected:
    void SetUp() override { hd::ui::EnsureApplication(); }
    void TearDown() override { hd::ui::ProcessEvents(); }

    hd::ui::ScopedRecordingUi ui;
};

// An ASSERT here returns from the helper only, so the calling lambda goes on and still ends its
// dialog.
void TypePassword(CDialog& dialog, const QString& text)
{
    auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_PASSWORD)->Widget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    // `insert` keeps to the edit's maximum length as typing does, while setting the control's text
    // would not go through the cursor.
    edit->insert(text);
}

} // namespace

TEST_F(Prompts, SecurityCheckNamesTheSystemAndTakesSixteenCharactersAtMost)
{
    std::unique_ptr<SecurityCheckPresenter> check = SecurityCheckPresenter::Create("alpha", nullptr);
    ASSERT_NE(check, nullptr) << "the dialogs library installs its presenter when it loads";
    // The values are copied out while the dialog runs and compared after Run, when its controls
    // are gone.
    std::string title, system;
    bool isSecurityCheck = false;
    WhenModal answer([&](CDialog& d) {
        // (Naming the dialog class also links its file, with the presenters it installs.)
        isSecurityCheck = dynamic_cast<SecurityCheckDialog*>(&d) != nullptr;
        CString caption;
        d.GetWindowText(caption);
        title = caption.str();
        system = TextOf(d, IDC_SYSTEM_NAME);
        TypePassword(d, "0123456789abcdefX"); // the 17th character is refused
        Click(d, IDOK);
    });
    // Run gives 1 for OK and 0 for each way of cancelling. The 17 characters offered arrive as the
    // first 16, without the X.
    EXPECT_EQ(check->Run(), 1);
    EXPECT_EQ(std::string(check->GetPassword().Data()), "0123456789abcdef");
    EXPECT_TRUE(isSecurityCheck);
    EXPECT_EQ(title, "Security Check");
    EXPECT_EQ(system, "alpha");
}

TEST_F(Prompts, SecurityCheckCancelledInAnyWayGivesNoPassword)
{
    struct Case {
        const char* how;
        std::function<void(CDialog&)> end;
    };
    const Case cases[] = {
        {"Cancel", [](CDialog& d) { Click(d, IDCANCEL); }},
        {"Escape", [](CDialog& d) { hd::ui::SimulateKeyPress(d.m_hWnd, VK_ESCAPE); }},
        {"close box", [](CDialog& d) { d.Widget()->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::unique_ptr<SecurityCheckPresenter> check = SecurityCheckPresenter::Create("alpha", nullptr);
        ASSERT_NE(check, nullptr);
        WhenModal answer([&](CDialog& d) {
            // A password is typed before each kind of cancel, so a null result shows that the
            // typed text is dropped and not that there was none.
            TypePassword(d, "secret");
            c.end(d);
        });
        EXPECT_EQ(check->Run(), 0);
        EXPECT_TRUE(check->GetPassword().IsNull());
    }
}

TEST_F(Prompts, AWorkerAsksOnTheUserInterfaceThreadWithoutHoldingTheContextLock)
{
    // Created on this thread but run on the worker, so the call to Run has to cross to the user
    // interface thread.
    std::unique_ptr<SecurityCheckPresenter> check = SecurityCheckPresenter::Create("beta", nullptr);
    ASSERT_NE(check, nullptr);
    bool guiHeldTheLock = false;
    bool libraryResources = false;
    // This runs on the user interface thread. It can hold the context lock here only if the
    // waiting worker has let go of it.
    WhenModal answer([&](CDialog& d) {
        guiHeldTheLock = GetAppletContext().HeldByCurrentThread();
        // While the dialog runs, resources must come from the library's own handle.
        libraryResources = AfxGetResourceHandle() == ZqlinkResourceHandle();
        TypePassword(d, "pw");
        Click(d, IDOK);
    });
    // Atomic because this thread polls it while the worker writes it. The two plain variables are
    // read only after `join`, which orders the accesses.
    std::atomic<bool> done{false};
    int answered = -1;
    bool heldAfter = false;
    std::thread worker([&] {
        // The worker holds the context lock, as a caller under it would.
        AppletContextLock lock;
        answered = check->Run();
        heldAfter = GetAppletContext().HeldByCurrentThread();
        done = true;
    });
    // This thread must go on handling events, since the dialog runs on it. A plain `join` here
    // would leave the worker waiting for a dialog that can't appear.
    EXPECT_TRUE(hd::ui::WaitFor([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(std::string(check->GetPassword().Data()), "pw");
    EXPECT_TRUE(guiHeldTheLock);
    EXPECT_TRUE(libraryResources);
    // The lock given up for the dialog is taken again before Run returns, so the worker's
    // AppletContextLock still has a lock to release.
    EXPECT_TRUE(heldAfter) << "the worker has its lock back";
}

TEST_F(Prompts, TheLockQuestionOverridesOnlyForOverride)
{
    struct Case {
        const char* how;
        std::function<void(CDialog&)> end;
        int answer;
    };
    // Only the Override button gives 1. Each other way out gives 0, so closing the window by
    // chance can't take a lock from its holder.
    const Case cases[] = {
        {"Override", [](CDialog& d) { Click(d, IDC_LOCK_OVERRIDE); }, 1},
        {"Cancel", [](CDialog& d) { Click(d, IDC_LOCK_CANCEL); }, 0},
        {"Escape", [](CDialog& d) { hd::ui::SimulateKeyPress(d.m_hWnd, VK_ESCAPE); }, 0},
        {"close box", [](CDialog& d) { d.Widget()->close(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The holder comes before the controller in this call, but after it in the message. Mixing
        // up the two strings would still compile.
        std::unique_ptr<ConfigLockPresenter> lock = ConfigLockPresenter::Create(nullptr, "ann@deskA", "ctl0");
        ASSERT_NE(lock, nullptr);
        std::string message, title, buttons;
        WhenModal answer([&](CDialog& d) {
            message = TextOf(d, IDC_LOCK_MESSAGE);
            CString caption;
            d.GetWindowText(caption);
            title = caption.str();
            buttons = TextOf(d, IDC_LOCK_OVERRIDE) + "|" + TextOf(d, IDC_LOCK_CANCEL) + "|" + TextOf(d, IDC_LOCK_HELP);
            c.end(d);
        });
        EXPECT_EQ(lock->Ask(), c.answer);
        // Three blanks stand on each side of the holder. They belong to the expected text.
        EXPECT_EQ(message, "Controller ctl0  ::   ann@deskA   Override configuration lock?");
        EXPECT_EQ(title, "Configuration Lock Dialog");
        EXPECT_EQ(buttons, "Override|Cancel|Help");
    }
}

TEST_F(Prompts, HelpOfTheLockDialogNeitherOverridesNorCancels)
{
    std::unique_ptr<ConfigLockPresenter> lock = ConfigLockPresenter::Create(nullptr, "ann@deskA", "ctl0");
    ASSERT_NE(lock, nullptr);
    bool stillOpen = false;
    // Help comes first and Override ends the dialog. An answer of 1 therefore also shows that Help
    // had not already closed it with 0.
    WhenModal answer([&](CDialog& d) {
        Click(d, IDC_LOCK_HELP);
        hd::ui::ProcessEvents();
        stillOpen = hd::ui::ActiveModalDialog() == d.m_hWnd && d.IsWindowVisible();
        Click(d, IDC_LOCK_OVERRIDE);
    });
    EXPECT_EQ(lock->Ask(), 1);
    EXPECT_TRUE(stillOpen);
    const auto help = HelpCalls(*ui);
    // ASSERT, because the next line indexes the first element.
    ASSERT_EQ(help.size(), 1u);
    // The help topic is the template id of the lock dialog itself.
    EXPECT_EQ(help[0], (std::pair<UINT, ULONG_PTR>(HELP_CONTEXT, IDD_CONFIG_LOCK)));
}

TEST_F(Prompts, IncorrectPasswordSaysSoUnderItsIcon)
{
    std::unique_ptr<IncorrectPasswordPresenter> refused = IncorrectPasswordPresenter::Create(nullptr);
    ASSERT_NE(refused, nullptr);
    std::string text, title;
    HICON icon = nullptr;
    WhenModal answer([&](CDialog& d) {
        text = TextOf(d, IDC_INCORRECT_TEXT);
        CString caption;
        d.GetWindowText(caption);
        title = caption.str();
        // If the control is missing or is no CStatic, the icon stays null and the check after Show
        // fails instead of the callback crashing.
        if (auto* picture = dynamic_cast<CStatic*>(d.GetDlgItem(IDC_INCORRECT_ICON)))
            icon = picture->GetIcon();
        Click(d, IDOK);
    });
    refused->Show();
    // Show gives no result, so the number of dialogs seen is the proof that it ran one.
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(text, "The security check failed.  The password entered is not valid.  ");
    EXPECT_EQ(title, "Incorrect Password");
    EXPECT_NE(icon, nullptr);
}

TEST_F(Prompts, TheReconstructDialogsHelpOpensTheTroubleshooterAndStays)
{
    std::unique_ptr<ReconstructFailedPresenter> failed = ReconstructFailedPresenter::Create(nullptr);
    ASSERT_NE(failed, nullptr);
    bool stillOpen = false;
    HICON icon = nullptr;
    WhenModal answer([&](CDialog& d) {
        // Help is asked for twice, by the button and by F1, which is why the same topic is
        // expected two times.
        Click(d, IDC_RECONSTRUCT_HELP);
        d.GetDlgItem(IDOK)->SetFocus();
        // The key goes to the focused OK button and not to the dialog, so F1 must find its way
        // from a control to the dialog's help.
        hd::ui::SimulateKeyPress(d.GetDlgItem(IDOK)->m_hWnd, VK_F1);
        hd::ui::ProcessEvents();
        stillOpen = hd::ui::ActiveModalDialog() == d.m_hWnd;
        if (auto* picture = dynamic_cast<CStatic*>(d.GetDlgItem(IDC_RECONSTRUCT_ICON)))
            icon = picture->GetIcon();
        Click(d, IDOK);
    });
    failed->Show();
    EXPECT_TRUE(stillOpen);
    EXPECT_NE(icon, nullptr);
    const auto help = HelpCalls(*ui);
    // Both ways lead to a fixed topic and not to the dialog's template id, unlike in the lock
    // dialog.
    const std::pair<UINT, ULONG_PTR> troubleshooter(HELP_CONTEXT, kReconstructHelpTopic);
    EXPECT_EQ(help, (std::vector<std::pair<UINT, ULONG_PTR>>{troubleshooter, troubleshooter}));
}
