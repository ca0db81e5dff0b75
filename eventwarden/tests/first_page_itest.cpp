// From an empty data root to the first page, the way an administrator gets
// there: the programs as `make run` starts them (the emulated controller, the
// agent with the client list and password `make run` writes, the text agent,
// the pager stand-in on COM2 and the event service), the console adding this
// host, the set-up made only through the console's dialogs with mouse and
// keys (Preferences, a user profile with its pager page, a notification list
// holding it, the subsystem's Event Notification page), and one failed disk:
// exactly one page reaches the paging service.
#include "qelm/EventSetupResource.h"
#include "qelm/NotificationListDlg.h"
#include "qelm/NavPropSheet.h"
#include "qelm/NavTree.h"
#include "qelm/Resource.h"
#include "support/Console.h"
#include "support/RunningProgram.h"
#include "support/WardenRig.h"
#include "support/DefaultAppletType.h"
#include "testsupport/EventPeers.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/registry/RegistryTools.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using spagenttest::RunningProgram;
using wardentest::ReadText;
using wardentest::WaitFor;

std::string ThisHost()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// ---- what a person does, through Qt's own input

QWidget* Control(CWnd& owner, UINT id)
{
    CWnd* control = owner.GetDlgItem(static_cast<int>(id));
    return control ? control->Widget() : nullptr;
}

void Click(QWidget* widget, QPoint at = QPoint(-1, -1))
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.x() < 0 ? widget->rect().center() : at);
}

void Click(CWnd& owner, UINT id)
{
    QWidget* widget = Control(owner, id);
    ASSERT_NE(widget, nullptr) << "no control " << id;
    Click(widget);
}

void Type(CWnd& owner, UINT id, const char* text)
{
    QWidget* widget = Control(owner, id);
    ASSERT_NE(widget, nullptr) << "no control " << id;
    Click(widget);
    QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(widget, QString::fromLatin1(text));
}

void ChooseTab(CPropertySheet& sheet, int index)
{
    auto* tabs = sheet.Widget() ? sheet.Widget()->findChild<QTabBar*>() : nullptr;
    ASSERT_NE(tabs, nullptr);
    Click(tabs, tabs->tabRect(index).center());
}

// Picks `text` in a drop-down list with the arrow keys.
void Choose(CWnd& owner, UINT id, const char* text)
{
    auto* combo = qobject_cast<QComboBox*>(Control(owner, id));
    ASSERT_NE(combo, nullptr);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < combo->count() && combo->currentText() != QLatin1String(text); ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    ASSERT_EQ(combo->currentText().toStdString(), text) << text << " is not offered";
}

// Clicks the row of a list box that begins with `text`: on its text, or on
// the check box at its left.
void ClickRow(CWnd& owner, UINT id, const std::string& text, bool onTheBox)
{
    auto* list = qobject_cast<QListWidget*>(Control(owner, id));
    ASSERT_NE(list, nullptr);
    QListWidgetItem* row = nullptr;
    for (int i = 0; i < list->count() && !row; ++i)
        if (list->item(i)->text().toStdString().rfind(text, 0) == 0)
            row = list->item(i);
    if (!row) { // an owner-drawn list keeps its texts itself
        auto* box = dynamic_cast<CListBox*>(owner.GetDlgItem(static_cast<int>(id)));
        ASSERT_NE(box, nullptr);
        for (int i = 0; i < box->GetCount() && !row; ++i) {
            CString item;
            box->GetText(i, item);
            if (item.str().rfind(text, 0) == 0)
                row = list->item(i);
        }
    }
    ASSERT_NE(row, nullptr) << text << " is not listed";
    const QRect rect = list->visualItemRect(row);
    const QPoint at = onTheBox ? QPoint(rect.left() + rect.height() / 2, rect.center().y()) : rect.center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Drives the dialog once it is up (its modal loop running); a dialog the
// driver left open is cancelled, so that a failed step ends the test rather
// than hanging it. A dialog that ended before its loop ran (its window gone
// with it) is a failure, never driven.
template <class Dialog>
void DriveWhenRunning(Dialog& dlg, std::function<void(Dialog&)> drive)
{
    Dialog* shown = &dlg;
    const HWND window = dlg.m_hWnd;
    QTimer::singleShot(0, [shown, window, drive] {
        if (CWnd::FromHandle(window) != shown) {
            ADD_FAILURE() << "the dialog ended before it could be driven";
            return;
        }
        drive(*shown);
        if (shown->IsModal())
            shown->EndDialog(IDCANCEL);
    });
}

void WhenUp(UINT dialog, std::function<void(CDialog&)> drive)
{
    hd::ui::OnDialogInitialised(dialog, [drive](CDialog& dlg) { DriveWhenRunning(dlg, drive); });
}

void WhenSheetUp(std::function<void(CPropertySheet&)> drive)
{
    hd::ui::OnSheetInitialised([drive](CPropertySheet& sheet) { DriveWhenRunning(sheet, drive); });
}

// The number of accepted pages in the paging service's log.
std::size_t Pages(const fs::path& log)
{
    const std::string text = ReadText(log);
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

class FirstPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        qelmtest::App();
        wardentest::FreshDataRoot();
        const wardentest::ServicePorts ports = wardentest::UseFreeServicePorts();
        const std::uint16_t trapPort = ports.trap;
        // What `make run` writes into a new data root.
        std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|1|2\n" << ThisHost() << "|0|2\n";
        ASSERT_EQ(spagenttest::Run("echo helmdeck | " + std::string(ZQAGENT_PROGRAM) + " password >/dev/null"), 0);
        ASSERT_NO_FATAL_FAILURE(qelmtest::ImportDefaultAppletType());

        ASSERT_TRUE(zqsim.Start(ZQSIM_PROGRAM, {"serve"}, "zqsim.out") && zqsim.WaitForOutput("zqsim: ready"))
            << zqsim.Output();
        // The agent's polls four times as fast: the failure is seen within seconds.
        ASSERT_TRUE(agent.Start(ZQAGENT_PROGRAM, {"--trap-port", std::to_string(trapPort)}, "zqagent.out", "4") &&
                    agent.WaitForOutput("zqagent: ready on"))
            << agent.Output();
        ASSERT_TRUE(spagent.Start(SPAGENT_PROGRAM, {}, "spagent.out") && spagent.WaitForOutput("spagent: ready on"))
            << spagent.Output();
        ASSERT_TRUE(pager.Start(PAGERSIM_PROGRAM, {}, "pagersim.out") && pager.WaitForOutput("pagersim: ready"))
            << pager.Output();
        ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "EventWarden.out"));
        // The agent's messages for the failures go to the service's port: it
        // listens before the first one is sent.
        ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(ports.vodiz, SOCK_STREAM); },
                            std::chrono::seconds(120)))
            << warden.Output();
    }
    void TearDown() override
    {
        hd::ui::ClearDialogInitActions();
        for (RunningProgram* program : {&warden, &pager, &spagent, &agent, &zqsim}) {
            program->Signal(SIGTERM);
            program->Wait(std::chrono::seconds(30));
        }
        unsetenv("HELMDECK_SNMP_TRAP_PORT");
        wardentest::FreshDataRoot();
    }

    RunningProgram zqsim, agent, spagent, pager, warden;
};

TEST_F(FirstPage, SetUpThroughTheDialogsAndEachFailedDiskPagesOnce)
{
    qelmtest::Console console;
    ASSERT_NE(console.frame, nullptr);
    // As `qelm -d <this host>` does.
    console.tree->OnConnectRequest(ThisHost().c_str(), "");
    ASSERT_TRUE(console.HostsAnswered());
    HTREEITEM host = console.tree->FindNavItem(TVI_ROOT, qelm::kNavHost, 0x7F000001);
    ASSERT_NE(host, nullptr) << "the console did not add this host";
    HTREEITEM subsystem = console.tree->GetChildItem(host);
    ASSERT_NE(subsystem, nullptr);
    EXPECT_EQ(console.tree->GetItemText(subsystem).str(), "\\\\.\\scsi0");

    // Events > Preferences: as shown (COM2, where the pager stand-in is), OK.
    WhenUp(IDD_PREFERENCES, [](CDialog& dlg) { Click(dlg, IDOK); });
    console.frame->SendMessage(WM_COMMAND, ID_PREFERENCES);

    // Events > User Profiles: New, a pager that pages errors around the clock.
    WhenUp(IDD_USER_PROFILES, [](CDialog& dlg) {
        WhenSheetUp([](CPropertySheet& sheet) {
            Type(*sheet.GetPage(0), IDC_PROFILE_NAME, "On duty");
            ChooseTab(sheet, 1);
            CPropertyPage& pager = *sheet.GetPage(1);
            Click(pager, IDC_PAGER_ENABLED);
            Click(pager, IDC_PAGER_ERRORS);
            Type(pager, IDC_PAGER_NUMBER, "5551234");
            Click(sheet, IDOK);
            EXPECT_FALSE(sheet.IsModal()) << "the profile sheet refused what was typed";
        });
        Click(dlg, IDC_PROFILE_NEW);
        Click(dlg, IDOK);
    });
    console.frame->SendMessage(WM_COMMAND, ID_USER_PROFILES);

    // Events > Notification List: New, "On call" holding the profile.
    bool listSaved = false;
    WhenUp(IDD_NOTIFICATION_LISTS, [&listSaved](CDialog& dlg) {
        WhenUp(IDD_EDIT_NOTIFICATION_LIST, [&listSaved](CDialog& edit) {
            Type(edit, IDC_LIST_NAME, "On call");
            ClickRow(edit, IDC_LIST_PROFILES, "On duty (", true);
            auto* profiles = dynamic_cast<qelm::CImageListBox*>(edit.GetDlgItem(IDC_LIST_PROFILES));
            ASSERT_NE(profiles, nullptr);
            ASSERT_EQ(profiles->GetCheck(0), 1) << "the click on the profile's box did not tick it";
            Click(edit, IDOK);
            listSaved = !edit.IsModal();
        });
        Click(dlg, IDC_LIST_NEW);
        Click(dlg, IDOK);
    });
    console.frame->SendMessage(WM_COMMAND, ID_NOTIFICATION_LIST);
    ASSERT_TRUE(listSaved) << "the notification list was not saved";

    // The subsystem's Properties, Event Notification: the list "On call".
    EXPECT_FALSE(console
                     .ShowProperties(subsystem,
                                     [](CPropertySheet& sheet) {
                                         ChooseTab(sheet, 1);
                                         Choose(*sheet.GetPage(1), qelm::IDC_PROP_PROCEDURE, "On call");
                                         Click(sheet, IDOK);
                                         EXPECT_FALSE(sheet.IsModal());
                                     })
                     .empty());
    EXPECT_TRUE(console.Ui().Boxes().empty()) << console.Ui().Boxes().front().text;

    // One member disk of the array fails.
    const fs::path pages = hd::HelmdeckHome() / "spool" / "pages.log";
    ASSERT_EQ(spagenttest::Run(std::string(ZQSIM_PROGRAM) + " fail 0 0 >/dev/null"), 0);
    ASSERT_TRUE(WaitFor([&] { return Pages(pages) >= 1; }, std::chrono::seconds(120)))
        << warden.Output() << agent.Output();
    EXPECT_NE(ReadText(pages).find("#"), std::string::npos) << ReadText(pages);
    EXPECT_NE(warden.Output().find("Profile: On duty\n"), std::string::npos) << warden.Output();

    // The hot spare takes the disk's place and its rebuild starts: the
    // controller reports both, and nobody is paged for them.
    const fs::path log = hd::HelmdeckHome() / "eventlog" / "Application.log";
    ASSERT_TRUE(WaitFor([&] { return ReadText(log).find("AUTOMATIC REBUILD started") != std::string::npos; },
                        std::chrono::seconds(120)))
        << agent.Output();
    // A second failure, after all of that: a second member of the array, which
    // takes it offline (the event service logs a communication loss for it).
    // Its page is the second one, and the last.
    ASSERT_EQ(spagenttest::Run(std::string(ZQSIM_PROGRAM) + " fail 1 0 >/dev/null"), 0);
    auto profilesRun = [&] {
        const std::string out = warden.Output();
        std::size_t n = 0;
        for (std::size_t at = out.find("Profile: On duty\n"); at != std::string::npos;
             at = out.find("Profile: On duty\n", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            return ReadText(log).find("Communication loss with an agent on host") != std::string::npos &&
                   profilesRun() >= 2 && Pages(pages) >= profilesRun();
        },
        std::chrono::seconds(120)))
        << ReadText(pages) << warden.Output() << ReadText(log) << agent.Output();
    EXPECT_EQ(profilesRun(), 2u) << warden.Output();
    EXPECT_EQ(Pages(pages), 2u) << ReadText(pages);
}

} // namespace
