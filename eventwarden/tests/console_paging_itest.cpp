// The console's notification set-up end to end. An administrator sets it up
// in the console's dialogs on a real registry and database: the pager's port,
// a numeric pager profile, a list holding it, the default page codes, the
// host's pager number and the subsystem's list and number. EventWarden,
// running beside the console on the same data root, then pages through
// pagersim on that port when a "vodiz" message reports a failed disk; after
// the list's Remove the same message pages nobody.
#include "qelm/AppletTypes.h"
#include "qelm/EventSetupResource.h"
#include "qelm/NavPropSheet.h"
#include "qelm/NavTree.h"
#include "qelm/Resource.h"
#include "qelm/db/ConsoleDb.h"
#include "qelm/db/EventSettings.h"
#include "support/Console.h"
#include "support/ConsoleSetup.h"
#include "support/RunningProgram.h"
#include "support/WardenRig.h"
#include "testsupport/EventPeers.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/registry/RegistryTools.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qelmtest::Console;
using spagenttest::RunningProgram;
using wardentest::ReadText;
using wardentest::WaitFor;

// The dial commands in what the modem read, in order, each without its CR.
std::vector<std::string> DialCommands(const std::string& trace)
{
    std::vector<std::string> dials;
    std::size_t start = 0;
    for (std::size_t end = trace.find('\r'); end != std::string::npos; end = trace.find('\r', start)) {
        const std::string command = trace.substr(start, end - start);
        if (command.rfind("ATDT", 0) == 0)
            dials.push_back(command);
        start = end + 1;
    }
    return dials;
}

// Runs a console command whose dialog the test scripted beforehand.
void Command(Console& console, UINT id)
{
    console.frame->SendMessage(WM_COMMAND, id, 0);
}

// Chooses the entry `text` of a combo box of a dialog or page as a user does.
void Choose(CWnd& owner, UINT id, const char* text)
{
    auto* combo = dynamic_cast<CComboBox*>(owner.GetDlgItem(static_cast<int>(id)));
    ASSERT_NE(combo, nullptr);
    const int at = combo->FindStringExact(-1, text);
    ASSERT_GE(at, 0) << text << " is not offered";
    combo->SetCurSel(at);
    owner.SendMessage(WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo->m_hWnd));
}

class ConsolePaging : public ::testing::Test {
protected:
    void SetUp() override
    {
        wardentest::FreshDataRoot();
        // The trap listener goes to a free port, the console's agent queries
        // to one where nobody answers.
        const wardentest::ServicePorts ports = wardentest::UseFreeServicePorts();
        trapPort_ = ports.trap;
        vodizPort_ = ports.vodiz;
        trace_ = hd::HelmdeckHome() / "pagersim.in";
    }
    void TearDown() override
    {
        hd::ui::ClearDialogInitActions();
        unsetenv("HELMDECK_SNMP_TRAP_PORT");
        wardentest::FreshDataRoot();
    }

    // Sends the message and waits until the service has looked up its
    // procedure; answers where the service's output for it begins.
    std::size_t Deliver(RunningProgram& warden, const std::string& message)
    {
        const std::size_t before = warden.Output().size();
        EXPECT_TRUE(wardentest::SendVodiz(vodizPort_, {message}));
        EXPECT_TRUE(WaitFor([&] {
            return warden.Output().find("Looking up Procedure (", before) != std::string::npos;
        }, std::chrono::seconds(60)))
            << warden.Output();
        return before;
    }

    std::uint16_t trapPort_ = 0;
    std::uint16_t vodizPort_ = 0;
    fs::path trace_;
};

TEST_F(ConsolePaging, WhatTheDialogsSetUpPagesAndTheListsRemoveEndsIt)
{
    Console console;
    ASSERT_NE(console.frame, nullptr);
    console.tree->SetAppletTypes(std::make_unique<qelm::AppletTypeList>());
    // The host is the loopback address: the service takes the host of a
    // "vodiz" message from the connection's peer.
    HTREEITEM subsystem = console.AddSubsystem("127.0.0.1", "alpha", "Array1");
    ASSERT_NE(subsystem, nullptr);
    HTREEITEM host = console.tree->GetParentItem(subsystem);

    // The modem is on COM5, which only the preferences tell the service.
    hd::ui::OnDialogInitialised(IDD_PREFERENCES, [](CDialog& dlg) {
        Choose(dlg, IDC_PREF_COMPORT, "COM5");
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
    Command(console, ID_PREFERENCES);
    ASSERT_EQ(hd::registry::ReadString(HKEY_LOCAL_MACHINE, qelm::evw::kKey, qelm::evw::kPagerComPort), "COM5");

    wardentest::ScriptNewPagerProfile("Duty pager", "5551234");
    Command(console, ID_USER_PROFILES);
    wardentest::ScriptNewList("On call", "Duty pager");
    Command(console, ID_NOTIFICATION_LIST);
    wardentest::ScriptAcceptPageCodes();
    Command(console, ID_PAGER_CODES);

    // The Event Notification pages of the host and the subsystem.
    EXPECT_FALSE(console
                     .ShowProperties(host,
                                     [](CPropertySheet& sheet) {
                                         sheet.SetActivePage(1);
                                         sheet.GetPage(1)->SetDlgItemText(qelm::IDC_PROP_PAGER_NUMBER, "12");
                                         sheet.PressButton(PSBTN_OK);
                                         EXPECT_FALSE(sheet.IsModal());
                                     })
                     .empty());
    EXPECT_FALSE(console
                     .ShowProperties(subsystem,
                                     [](CPropertySheet& sheet) {
                                         sheet.SetActivePage(1);
                                         CPropertyPage* page = sheet.GetPage(1);
                                         Choose(*page, qelm::IDC_PROP_PROCEDURE, "On call");
                                         page->SetDlgItemText(qelm::IDC_PROP_PAGER_NUMBER, "7");
                                         sheet.PressButton(PSBTN_OK);
                                         EXPECT_FALSE(sheet.IsModal());
                                     })
                     .empty());
    EXPECT_TRUE(console.Ui().Boxes().empty());

    // The modem on the port the preferences named, the service beside the console.
    RunningProgram modem, warden;
    ASSERT_TRUE(modem.Start(PAGERSIM_PROGRAM, {"--link", (hd::HelmdeckHome() / "dev" / "COM5").string(), "--trace",
                                               trace_.string()},
                            "pagersim.out") &&
                modem.WaitForOutput("pagersim: ready"))
        << modem.Output();
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "warden.out"));
    ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(vodizPort_, SOCK_STREAM); }, std::chrono::seconds(60)))
        << warden.Output();

    // A failed disk (the status string's second digit) pages the list's profile.
    const std::string message = "alpha Array1 12000000000\n";
    const fs::path pages = hd::HelmdeckHome() / "spool" / "pages.log";
    Deliver(warden, message);
    ASSERT_TRUE(WaitFor([&] { return ReadText(pages).find("tones\t0120071000#\n") != std::string::npos; },
                        std::chrono::seconds(60)))
        << ReadText(pages) << warden.Output();
    EXPECT_EQ(DialCommands(ReadText(trace_)), (std::vector<std::string>{"ATDT5551234,,,,;", "ATDT0120071000#;"}))
        << ReadText(trace_);
    EXPECT_NE(warden.Output().find("Profile: Duty pager\n"), std::string::npos) << warden.Output();

    // The list removed through its dialog while the service runs: the
    // subsystem still names it, and the same message pages nobody.
    wardentest::ScriptRemoveList("On call");
    Command(console, ID_NOTIFICATION_LIST);
    const std::size_t traced = ReadText(trace_).size();
    const std::size_t from = Deliver(warden, message);
    // The stop is queued behind the message: once the service has ended,
    // the message has been handled in full.
    warden.Signal(SIGINT);
    ASSERT_EQ(warden.Wait(std::chrono::seconds(30)), 0) << warden.Output();
    const std::string output = warden.Output();
    const std::string handled = output.substr(from);
    EXPECT_NE(handled.find("Looking up Procedure ("), std::string::npos) << handled;
    EXPECT_EQ(handled.find("Running Procedure"), std::string::npos) << handled;
    EXPECT_EQ(handled.find(">> Sending"), std::string::npos) << handled;
    EXPECT_EQ(DialCommands(ReadText(trace_).substr(traced)), std::vector<std::string>{}) << ReadText(trace_);
    // The console lists no subsystem for the agent monitor (no applet type
    // has a monitor task), so the service handled the two messages and nothing else.
    std::size_t lookups = 0;
    for (std::size_t at = output.find("Looking up Procedure ("); at != std::string::npos;
         at = output.find("Looking up Procedure (", at + 1))
        ++lookups;
    EXPECT_EQ(lookups, 2u) << output;

    modem.Signal(SIGTERM);
    modem.Wait(std::chrono::seconds(10));
}

} // namespace
