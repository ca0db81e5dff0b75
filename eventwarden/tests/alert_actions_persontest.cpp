// A mail and a script set up the way a person does it, at the console's
// window under a window manager: Events > User Profiles > New, the profile's
// Mail page (login name, password, recipient) and Script page (the program,
// chosen with Browse), then the subsystem's list. A disk fails in the
// emulated controller: the event service hands the mail to the machine's
// sendmail and runs the script with the event in its environment.
#include "qelm/EventSetupResource.h"
#include "qelm/NavPropSheet.h"
#include "qelm/NavTree.h"
#include "qelm/NotificationListDlg.h"
#include "qelm/Resource.h"
#include "qelm/db/ConsoleDb.h"
#include "support/Console.h"
#include "support/RunningProgram.h"
#include "support/WardenRig.h"
#include "support/DefaultAppletType.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "QtInput.h"

#include <gtest/gtest.h>

#include <QTabBar>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using spagenttest::RunningProgram;
using wardentest::ReadText;
using wardentest::WaitFor;
namespace input = hdtest::input;

// Clicks the sheet's tab `index` where a person sees it.
void ChooseTab(CPropertySheet& sheet, int index)
{
    // A sheet without a window gives null here, and the assertion then leaves this helper alone:
    // the caller goes on unless it checks for a fatal failure.
    auto* tabs = sheet.Widget() ? sheet.Widget()->findChild<QTabBar*>() : nullptr;
    ASSERT_NE(tabs, nullptr);
    // The tab's rectangle is in the tab bar's own coordinates, while the click is given relative
    // to the sheet's window, so the centre is mapped first.
    const QPoint at = tabs->mapTo(sheet.Widget(), tabs->tabRect(index).center());
    input::Click(sheet.m_hWnd, POINT{at.x(), at.y()});
    input::Settle();
}

// Clicks into a control and types over what it holds.
void TypeInto(CWnd& page, UINT id, const std::string& text)
{
    ASSERT_TRUE(input::ClickControl(page, static_cast<int>(id))) << "no control " << id;
    // Ctrl+A selects the old text, so the first character typed replaces it instead of being added
    // to it.
    input::Key(page.m_hWnd, Qt::Key_A, Qt::ControlModifier);
    input::Type(page.m_hWnd, text);
}

// Drives a dialog once its loop runs; a dialog left open is cancelled.
template <class Dialog>
void WhenRunning(Dialog& dlg, std::function<void(Dialog&)> drive)
{
    // The timer's lambda runs after this function has returned, so it holds a pointer, the window
    // handle and its own copy of `drive`, and no reference to a parameter.
    Dialog* shown = &dlg;
    const HWND window = dlg.m_hWnd;
    // A zero timer fires only when an event loop next turns. Called from an initialisation hook,
    // this puts the driving inside the dialog's own modal loop. The handle is looked up again
    // first, because the dialog may have gone by then.
    QTimer::singleShot(0, [shown, window, drive] {
        if (CWnd::FromHandle(window) != shown)
            return;
        shown->ShowWindow(SW_SHOW);
        ASSERT_TRUE(qelmtest::Framed(*shown));
        drive(*shown);
        // Still modal means that `drive` did not close the dialog, perhaps because an assertion in
        // it returned early. Without this the modal loop would go on and the test would hang.
        if (shown->IsModal())
            shown->EndDialog(IDCANCEL);
    });
}

class AlertActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        qelmtest::App();
        wardentest::FreshDataRoot();
        ports = wardentest::UseFreeServicePorts();
        std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|1|2\n";
        ASSERT_NO_FATAL_FAILURE(qelmtest::ImportDefaultAppletType());
        // The machine's sendmail: keeps what it is handed, with its arguments.
        sendmail = hdtest::TestHome() / "sendmail";
        mailbox = hdtest::TestHome() / "mailbox";
        // A mail left by an earlier run would end the test's wait at once, so the mailbox starts
        // empty.
        fs::remove_all(mailbox);
        fs::create_directories(mailbox);
        // Each run names its files by the shell's process id. The arguments are written first and
        // the body is renamed from .part to .mail only when complete, so a poll that sees 123.mail
        // can read all of it and finds 123.args beside it.
        std::ofstream(sendmail) << "#!/bin/sh\necho \"$@\" > " << mailbox.string() << "/$$.args\ncat > "
                                << mailbox.string() << "/$$.part && mv " << mailbox.string() << "/$$.part "
                                << mailbox.string() << "/$$.mail\n";
        fs::permissions(sendmail, fs::perms::owner_all);
        setenv("HELMDECK_SENDMAIL", sendmail.c_str(), 1);
        // The script the person chooses: leaves its environment behind.
        script = hdtest::TestHome() / "on-failure.sh";
        scriptOut = hdtest::TestHome() / "on-failure.env";
        fs::remove(scriptOut);
        // The same rename keeps a half-written environment from being seen. Both commands have
        // full paths, so the script doesn't depend on a PATH in the environment under test.
        std::ofstream(script) << "#!/bin/sh\n/usr/bin/env > " << scriptOut.string() << ".part && /bin/mv "
                              << scriptOut.string() << ".part " << scriptOut.string() << "\n";
        fs::permissions(script, fs::perms::owner_all);

        ASSERT_TRUE(zqsim.Start(ZQSIM_PROGRAM, {"serve"}, "zqsim.out") && zqsim.WaitForOutput("zqsim: ready"))
            << zqsim.Output();
        ASSERT_TRUE(agent.Start(ZQAGENT_PROGRAM, {}, "zqagent.out", "4") && agent.WaitForOutput("zqagent: ready on"))
            << agent.Output();
        ASSERT_TRUE(spagent.Start(SPAGENT_PROGRAM, {}, "spagent.out") && spagent.WaitForOutput("spagent: ready on"))
            << spagent.Output();
    }
    void TearDown() override
    {
        // The test's hooks capture its local variables by reference, so none may outlive it and
        // fire in a later dialog.
        hd::ui::ClearDialogInitActions();
        for (RunningProgram* p : {&warden, &spagent, &agent, &zqsim}) {
            p->Signal(SIGTERM);
            p->Wait(std::chrono::seconds(30));
        }
        unsetenv("HELMDECK_SENDMAIL");
        unsetenv("HELMDECK_SNMP_TRAP_PORT");
    }

    wardentest::ServicePorts ports;
    fs::path sendmail, mailbox, script, scriptOut;
    RunningProgram zqsim, agent, spagent, warden;
};

TEST_F(AlertActions, AMailAndAScriptSetUpInTheProfileSheetRunOnAFailure)
{
    qelmtest::Console console;
    ASSERT_NE(console.frame, nullptr);
    console.frame->ShowWindow(SW_SHOW);
    console.tree->OnConnectRequest("localhost", "");
    ASSERT_TRUE(console.HostsAnswered());
    const HTREEITEM subsystem = console.tree->FindSubsystemItem(0x7F000001, "\\\\.\\scsi0");
    ASSERT_NE(subsystem, nullptr);
    // Browse answers with the script, as a person picks it in the file dialog.
    console.Ui().AnswerFile(script.string());

    // Events > User Profiles > New: a name, then the Mail and Script pages.
    bool sheetClosed = false;
    // Each hook is registered before the step that opens its window: this one before the menu
    // command, the sheet's before the click on New. The command is sent synchronously, so
    // `sheetClosed` is settled when the call returns.
    hd::ui::OnDialogInitialised(IDD_USER_PROFILES, [&](CDialog& dlg) {
        WhenRunning<CDialog>(dlg, [&](CDialog& list) {
            hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) {
                WhenRunning<CPropertySheet>(sheet, [&](CPropertySheet& s) {
                    TypeInto(*s.GetPage(0), IDC_PROFILE_NAME, "Night shift");
                    ChooseTab(s, 2);
                    CPropertyPage& mail = *s.GetPage(2);
                    ASSERT_TRUE(input::ClickControl(mail, IDC_MAIL_ENABLED));
                    TypeInto(mail, IDC_MAIL_LOGIN, "warden");
                    TypeInto(mail, IDC_MAIL_PASSWORD, "s3cret");
                    TypeInto(mail, IDC_MAIL_RECIPIENT, "oncall@example.com");
                    qelmtest::SaveScreenIfAsked("53-mail-page");
                    ChooseTab(s, 3);
                    CPropertyPage& page = *s.GetPage(3);
                    ASSERT_TRUE(input::ClickControl(page, IDC_SCRIPT_ENABLED));
                    ASSERT_TRUE(input::ClickControl(page, IDC_SCRIPT_BROWSE));
                    input::Settle();
                    qelmtest::SaveScreenIfAsked("53-script-page");
                    EXPECT_TRUE(input::ClickControl(s, IDOK));
                    // A sheet that refuses its input stays modal after OK. The flag then stays
                    // false, and the assertion after the menu command shows the first message
                    // box's text, if there was one.
                    sheetClosed = !s.IsModal();
                });
            });
            ASSERT_TRUE(input::ClickControl(list, IDC_PROFILE_NEW));
            input::ClickControl(list, IDOK);
        });
    });
    console.frame->SendMessage(WM_COMMAND, ID_USER_PROFILES);
    ASSERT_TRUE(sheetClosed) << (console.Ui().Boxes().empty() ? "" : console.Ui().Boxes().front().text);

    // The list holding the profile, chosen on the subsystem (as before).
    hd::ui::OnDialogInitialised(IDD_NOTIFICATION_LISTS, [](CDialog& dlg) {
        hd::ui::OnDialogInitialised(IDD_EDIT_NOTIFICATION_LIST, [](CDialog& edit) {
            edit.SetDlgItemText(IDC_LIST_NAME, "On call");
            auto* profiles = dynamic_cast<qelm::CImageListBox*>(edit.GetDlgItem(IDC_LIST_PROFILES));
            ASSERT_NE(profiles, nullptr);
            // Row 0 is taken to be "Night shift", the one profile this test creates.
            profiles->SetCheck(0, 1);
            edit.SendMessage(WM_COMMAND, IDOK);
        });
        dlg.SendMessage(WM_COMMAND, IDC_LIST_NEW);
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
    console.frame->SendMessage(WM_COMMAND, ID_NOTIFICATION_LIST);
    EXPECT_FALSE(console
                     .ShowProperties(subsystem,
                                     [](CPropertySheet& sheet) {
                                         // A property page's controls exist only once the page has
                                         // been created, so it is activated before its combo box
                                         // is looked up.
                                         sheet.SetActivePage(1);
                                         auto* combo = dynamic_cast<CComboBox*>(
                                             sheet.GetPage(1)->GetDlgItem(qelm::IDC_PROP_PROCEDURE));
                                         ASSERT_NE(combo, nullptr);
                                         combo->SetCurSel(combo->FindStringExact(-1, "On call"));
                                         // Selecting from code sends no CBN_SELCHANGE, so the page
                                         // is told by hand; otherwise it would not learn of the
                                         // choice before OK.
                                         sheet.GetPage(1)->SendMessage(
                                             WM_COMMAND, MAKEWPARAM(qelm::IDC_PROP_PROCEDURE, CBN_SELCHANGE), 0);
                                         sheet.PressButton(PSBTN_OK);
                                     })
                     .empty());

    // What the sheet wrote is what the event service reads.
    {
        CDaoDatabase db;
        db.Open(hd::DataPath("qelm2.mdb").string());
        CDbProfile row(&db);
        row.Open(dbOpenSnapshot, "SELECT * FROM [Profiles] WHERE [Name] = 'Night shift'");
        ASSERT_FALSE(row.IsEOF());
        // Both bits must be set and other bits are ignored: 16 | 256 is 272, so flags of 273 pass,
        // while 17 leaves only 16 and fails.
        EXPECT_EQ(row.m_Flags & (16 | 256), 16 | 256);
        EXPECT_EQ(row.m_EmailLoginName, "warden");
        EXPECT_EQ(row.m_EmailPassword, "s3cret");
        EXPECT_EQ(row.m_EmailRecepient, "oncall@example.com");
        EXPECT_EQ(row.m_ScriptFilename, script.string());
    }

    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "warden.out"));
    // The disk must not fail before the service listens, or the agent's message could find nobody
    // at the port.
    ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(ports.vodiz, SOCK_STREAM); }, std::chrono::seconds(120)))
        << warden.Output();
    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(ZQSIM_PROGRAM) + " fail 0 0 >/dev/null 2>&1"), 0);

    std::string mail, args;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& f : fs::directory_iterator(mailbox))
                if (f.path().extension() == ".mail") {
                    mail = ReadText(f.path());
                    // The path is copied because the directory entry's own is const; the stem, the
                    // process id, pairs the two files.
                    args = ReadText(fs::path(f.path()).replace_extension(".args"));
                }
            return !mail.empty();
        },
        std::chrono::seconds(120)))
        << warden.Output() << agent.Output();
    EXPECT_NE(mail.find("To: oncall@example.com\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("From: warden\n"), std::string::npos) << mail;
    EXPECT_EQ(mail.find("s3cret"), std::string::npos) << mail;
    EXPECT_EQ(args, "-t -oi\n");
    // `exists` comes first because `is_empty` throws for a missing directory; either a missing or
    // an empty spool passes.
    EXPECT_FALSE(fs::exists(hd::HelmdeckHome() / "spool" / "mail") &&
                 !fs::is_empty(hd::HelmdeckHome() / "spool" / "mail"))
        << "a mail the machine's sendmail took is not kept in the spool as well";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(scriptOut); }, std::chrono::seconds(120))) << warden.Output();
    const std::string env = ReadText(scriptOut);
    // Matching from the variable's name through the newline pins the whole value, so a longer one
    // such as \\.\scsi01 would not pass.
    EXPECT_NE(env.find("QELMEVSOURCE=\\\\.\\scsi0\n"), std::string::npos) << env;
    EXPECT_NE(env.find("QELMEVDESCRIPTION=12000000002\n"), std::string::npos) << env;
}

} // namespace
