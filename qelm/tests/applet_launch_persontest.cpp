// Opening a subsystem's applet: the tree creates the tool's local server as an
// embedded item and drives it by automation. A recording server of the tests
// stands in for the applet host.
#include "support/AppletTypesFor.h"
#include "support/Console.h"
#include "support/ScriptedAgent.h"

#include "qelm/AppletTypes.h"
#include "qelm/HostSystem.h"
#include "qelm/NavdeskDoc.h"
#include "qelm/Resource.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/registry/RegistryTools.h"
#include "platform/win32/Clock.h"

#include "QtInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace qelm;
using qelmtest::Console;
using qelmtest::ImageOf;

namespace {

// The type list given to the tree: one ZQ410 type whose tool is started under progId, which lets a
// test choose the server with or without automation.
std::unique_ptr<AppletTypeList> Types(const std::string& progId)
{
    return qelmtest::TypeList(qelmtest::Zq410Type(qelmtest::kZq410ToolFlags, progId));
}

// The lines recorded so far, or none while the file does not exist. The servers write them from
// their own processes, so tests poll for a line instead of reading once.
std::vector<std::string> Recorded()
{
    std::vector<std::string> lines;
    std::ifstream in(hd::DataPath("applet.rec"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Counts lines by their beginning: "verb" matches every verb, "verb -2" one kind. The file is read
// anew at each call, which is what makes it usable inside WaitFor.
int CountOf(const std::string& prefix)
{
    int n = 0;
    for (const auto& line : Recorded())
        if (line.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

// Prepares the registered test server, its record file and a scripted agent. A test's Console is a
// local variable, so it is gone before TearDown removes the files.
class AppletLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qelmtest::App();
        // Holds for the whole process, so TearDown sets it back to 1.
        hd::win32::SetTimeScale(15);
        // Enters both test classes; without this the tree could not create a server from its
        // ProgID.
        ASSERT_EQ(std::system((std::string(APPLET_PROBE_PROGRAM) + " -Regserver").c_str()), 0);
        // The server takes the path from its environment, so this must be set before one is
        // started.
        setenv("HD_APPLET_RECORD", hd::DataPath("applet.rec").c_str(), 1);
        // Points the service name "spagent" at the scripted agent's port; the agent is a member
        // and so already exists here.
        std::ofstream(hd::ServicesFile(), std::ios::trunc) << "spagent\t" << m_agent.Port() << "/tcp\n";
    }
    // The next test starts with no record, no services and the user's window
    // mode as on a first start.
    void TearDown() override
    {
        unsetenv("HD_APPLET_RECORD");
        std::error_code ec;
        std::filesystem::remove(hd::DataPath("applet.rec"), ec);
        std::filesystem::remove(hd::ServicesFile(), ec);
        hd::registry::DeleteKeyTree(HKEY_CURRENT_USER, "Software\\Tavimor\\Helmdeck\\Navdesk");
        hd::win32::SetTimeScale(1);
    }

    // A subsystem "name" of host 127.0.0.1 "local" in folder "Servers" whose agent answers Good; its tool.
    HTREEITEM AddTool(Console& c, const std::string& name)
    {
        // Set before the system is added, so that the agent has its answer ready when the console
        // asks about this subsystem.
        m_agent.SetReply("103|" + name + "|", "00000000000");
        // The folder is made by the first call and reused by later ones, so several tools of one
        // test share a branch.
        if (!m_folder) {
            c.tree->SelectItem(c.tree->GetRootItem());
            c.tree->NewFolder();
            m_folder = c.tree->GetSelectedItem();
            // Ends the label edit directly, as if the name had been typed.
            c.tree->OnEndLabelEdit(m_folder, "Servers");
        }
        // The selection decides where AddSystem puts the host, and an earlier call may have moved
        // it.
        c.tree->SelectItem(m_folder);
        CSubsystemInfo info;
        info.hostAddress = 0x7F000001;
        info.hostName = info.hostText = "local";
        info.subsystemName = name;
        info.type = "ZQ410";
        c.tree->AddSystem(info);
        HTREEITEM sub = c.tree->FindSubsystemItem(0x7F000001, name);
        // The tool is the subsystem's first child. Null means the subsystem was not added, so
        // callers that use the item assert on it first.
        return sub ? c.tree->GetChildItem(sub) : nullptr;
    }

    qelmtest::ScriptedAgent m_agent;
    HTREEITEM m_folder = nullptr;
};

TEST_F(AppletLaunchTest, LaunchSetsUpTheAppletAndPassesStatusReports)
{
    Console c;
    c.tree->SetAppletTypes(Types("Helmdeck.TestApplet"));
    HTREEITEM tool = AddTool(c, "Array");
    ASSERT_NE(tool, nullptr);
    c.tree->LaunchApplet(tool);
    ASSERT_TRUE(c.HostsAnswered()); // the launch goes on once the agent has answered
    // The message is evaluated only when the check fails, which is when a box exists for front()
    // to return.
    EXPECT_TRUE(c.Ui().Boxes().empty()) << c.Ui().Boxes().front().text;
    EXPECT_EQ(c.tree->OpenAppletCount(), 1);
    EXPECT_NE(c.tree->Record(tool)->kind & kNavAppletOpen, 0u);
    EXPECT_EQ(ImageOf(c.tree, tool), kImageToolOpen);
    // The verb is recorded in another process, hence the wait. The setup line is then checked
    // without one, which holds because the setup call comes before the verb.
    ASSERT_TRUE(hd::ui::WaitFor([] { return CountOf("verb") == 1; }, 20000));
    // The ten arguments in order. The fourth is the title, put together from the tool's text and
    // the names of subsystem, host and folder; the empty field is the sixth argument's neighbour,
    // an empty text.
    EXPECT_EQ(CountOf("setup 2|127.0.0.1|Array|ZQ410 Storage for Array, local, Servers||9600|8|1|0|0"), 1);
    // -2 is OLEIVERB_OPEN, which opens the object in a window of its own.
    EXPECT_EQ(CountOf("verb -2"), 1);

    // A report of the status pipe reaches the open applet with its status text.
    c.tree->OnPipeEvent(0x7F000001, "Array 10000002000");
    // The subsystem's name in the report picks the tool; only the text after it is passed on.
    EXPECT_TRUE(hd::ui::WaitFor([] { return CountOf("status 10000002000") == 1; }, 20000));

    // A second launch of a running applet only brings it to the front.
    c.tree->LaunchApplet(tool);
    ASSERT_TRUE(c.HostsAnswered());
    EXPECT_TRUE(hd::ui::WaitFor([] { return CountOf("verb -2") == 2; }, 20000));
    // A new applet object would have recorded a second "start".
    EXPECT_EQ(CountOf("start"), 1);
    EXPECT_EQ(c.tree->OpenAppletCount(), 1);

    // The user closes the applet's window: the tool shows it closed.
    auto* record = dynamic_cast<AppletToolRecord*>(c.tree->Record(tool));
    ASSERT_NE(record->item, nullptr);
    IDispatch* dispatch = record->item->GetDispatch();
    ASSERT_NE(dispatch, nullptr);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // DISPID 3 is the server's CloseSelf. It returns first and closes the object later, so the
    // tree learns of the closing after this call.
    EXPECT_EQ(dispatch->Invoke(3, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    // GetDispatch gave this reference to the caller; it is released before the wait so that the
    // test does not hold on to the closing applet.
    dispatch->Release();
    EXPECT_TRUE(hd::ui::WaitFor([&] { return c.tree->OpenAppletCount() == 0; }, 20000));
    EXPECT_EQ(c.tree->Record(tool)->kind & kNavAppletOpen, 0u);
    EXPECT_EQ(ImageOf(c.tree, tool), kImageTool);
}

// Scrolls first, because that can move the item and the rectangle would be out of date. TRUE asks
// for the rectangle of the text alone, so the point lies on the label and not on the button beside
// it.
POINT CenterOf(CNavTree* tree, HTREEITEM item)
{
    RECT r{};
    tree->EnsureVisible(item);
    tree->GetItemRect(item, &r, TRUE);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A tool opened as a person opens it: a click on it, then a double-click,
// Enter or File > Open; each way opens its applet. Enter on any other item
// opens or closes its branch, as a double-click does.
TEST_F(AppletLaunchTest, EnterOpensTheSelectedToolAsADoubleClickAndFileOpenDo)
{
    Console c;
    c.tree->SetAppletTypes(Types("Helmdeck.TestApplet"));
    enum Way { kDoubleClick, kEnter, kFileOpen };
    struct Case {
        const char* subsystem;
        Way way;
    };
    const Case cases[] = {{"A", kDoubleClick}, {"B", kEnter}, {"C", kFileOpen}};
    std::vector<HTREEITEM> tools;
    for (const Case& k : cases)
        tools.push_back(AddTool(c, k.subsystem));
    // Items in closed branches have no rectangle to click on.
    c.tree->ExpandBranch(TVI_ROOT);
    c.frame->ShowWindow(SW_SHOW);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].subsystem);
        HTREEITEM tool = tools[i];
        ASSERT_NE(tool, nullptr);
        const POINT at = CenterOf(c.tree, tool);
        // Selects the tool in each case, since Enter and File > Open act on the selection.
        hdtest::input::Click(c.tree->m_hWnd, at);
        ASSERT_EQ(c.tree->GetSelectedItem(), tool);
        switch (cases[i].way) {
        case kDoubleClick: hdtest::input::DoubleClick(c.tree->m_hWnd, at); break;
        case kEnter: hdtest::input::Key(c.tree->m_hWnd, Qt::Key_Return); break;
        case kFileOpen: ASSERT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"File", "Open"})); break;
        }
        ASSERT_TRUE(c.HostsAnswered());
        EXPECT_NE(c.tree->Record(tool)->kind & kNavAppletOpen, 0u);
        // The applets opened before stay open, so the count grows by one each round: 1, 2, 3.
        EXPECT_EQ(c.tree->OpenAppletCount(), static_cast<int>(i + 1));
    }
    // One opening verb for each of the three ways; a double-click that launched twice would add
    // another.
    EXPECT_TRUE(hd::ui::WaitFor([] { return CountOf("verb -2") == 3; }, 20000));
    EXPECT_TRUE(c.Ui().Boxes().empty());

    // From the tool two levels up: subsystem, then host.
    HTREEITEM host = c.tree->GetParentItem(c.tree->GetParentItem(tools[0]));
    ASSERT_TRUE(c.tree->IsHost(host));
    hdtest::input::Click(c.tree->m_hWnd, CenterOf(c.tree, host));
    ASSERT_EQ(c.tree->GetSelectedItem(), host);
    // The branch was expanded above, so the first Enter closes it and the second opens it again.
    hdtest::input::Key(c.tree->m_hWnd, Qt::Key_Return);
    EXPECT_EQ(c.tree->GetItemState(host, TVIS_EXPANDED), 0u);
    hdtest::input::Key(c.tree->m_hWnd, Qt::Key_Return);
    EXPECT_NE(c.tree->GetItemState(host, TVIS_EXPANDED), 0u);
    // Enter on the host has started no further applet.
    EXPECT_EQ(c.tree->OpenAppletCount(), 3);
}

TEST_F(AppletLaunchTest, AServerWithoutAutomationIsClosedAtOnce)
{
    Console c;
    c.tree->SetAppletTypes(Types("Helmdeck.TestAppletMute"));
    HTREEITEM tool = AddTool(c, "Mute");
    c.tree->LaunchApplet(tool);
    ASSERT_TRUE(c.HostsAnswered());
    EXPECT_EQ(c.tree->OpenAppletCount(), 0);
    EXPECT_EQ(c.tree->Record(tool)->kind & kNavAppletOpen, 0u);
    // The server was started and then let go: it refuses IDispatch, so the tree cannot set it up
    // and closes it.
    EXPECT_TRUE(hd::ui::WaitFor([] { return CountOf("close") == 1; }, 20000));
    EXPECT_EQ(CountOf("setup"), 0);
}

TEST_F(AppletLaunchTest, SingleWindowModeKeepsOneAppletOpen)
{
    Console c;
    c.tree->SetAppletTypes(Types("Helmdeck.TestApplet"));
    CNavdeskView* view = c.frame->GetNavView();
    HTREEITEM tools[3] = {AddTool(c, "A"), AddTool(c, "B"), AddTool(c, "C")};
    // All three are launched before the agent's answers are awaited, so several launches can be
    // pending at once.
    for (HTREEITEM tool : tools)
        c.tree->LaunchApplet(tool);
    ASSERT_TRUE(c.HostsAnswered());
    ASSERT_EQ(c.tree->OpenAppletCount(), 3);

    // Switching asks with the count; Cancel keeps all three and the mode.
    c.Ui().Clear();
    // The box is answered from what is stored here, so the answer has to be given before the call
    // that asks.
    c.Ui().Answer(IDCANCEL);
    view->OnSingleWindow();
    ASSERT_EQ(c.Ui().Boxes().size(), 1u);
    EXPECT_EQ(c.Ui().Boxes()[0].text,
              "Changing the window mode to single window will close all (3) open applets.\n\nDo you want to continue?");
    EXPECT_EQ(c.Ui().Boxes()[0].caption, "Change Window Mode");
    EXPECT_EQ(c.tree->OpenAppletCount(), 3);
    // 1 stands for several windows and 0 for a single one; a cancelled change leaves the option as
    // it was.
    EXPECT_EQ(c.tree->m_nWindowOpt, 1u);

    c.Ui().Answer(IDOK);
    view->OnSingleWindow();
    // Checked without waiting: the tree counts the applets as closed by the time the command
    // returns.
    EXPECT_EQ(c.tree->OpenAppletCount(), 0);
    EXPECT_EQ(c.tree->m_nWindowOpt, 0u);

    // In single-window mode the next launch closes the applet before it.
    c.tree->LaunchApplet(tools[0]);
    // The first launch must be complete, or the second would find no open applet to close.
    ASSERT_TRUE(c.HostsAnswered());
    c.tree->LaunchApplet(tools[1]);
    ASSERT_TRUE(c.HostsAnswered());
    EXPECT_EQ(c.tree->OpenAppletCount(), 1);
    EXPECT_EQ(c.tree->Record(tools[0])->kind & kNavAppletOpen, 0u);
    EXPECT_NE(c.tree->Record(tools[1])->kind & kNavAppletOpen, 0u);

    // Exiting with an applet open asks first.
    c.Ui().Clear();
    // No keeps the console running, and the applet is still open afterwards.
    c.Ui().Answer(IDNO);
    c.frame->OnClose();
    ASSERT_EQ(c.Ui().Boxes().size(), 1u);
    EXPECT_EQ(c.Ui().Boxes()[0].caption, "Exit?");
    EXPECT_EQ(c.tree->OpenAppletCount(), 1);
}

} // namespace

namespace {

TEST_F(AppletLaunchTest, InsertObjectOffersTheClassesWithALocalServer)
{
    Console c;
    std::vector<std::string> offered;
    // Installed before the command because the dialog is modal: this code runs inside
    // OnInsertObject, fills offered and closes the dialog with OK.
    hd::ui::OnDialogInitialised(IDD_INSERT_OBJECT, [&](CDialog& dialog) {
        auto* list = dynamic_cast<CListBox*>(dialog.GetDlgItem(IDC_INSERT_CLASSES));
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->GetCount(); ++i) {
            CString text;
            list->GetText(i, text);
            offered.push_back(text.str());
        }
        // Chosen by its exact text, so that "Helmdeck.TestAppletMute", which begins the same way,
        // is not taken.
        list->SetCurSel(list->FindStringExact(-1, "Helmdeck.TestApplet"));
        dialog.SendMessage(WM_COMMAND, IDOK, 0);
    });
    c.frame->GetNavView()->OnInsertObject();
    EXPECT_NE(std::find(offered.begin(), offered.end(), "Helmdeck.TestApplet"), offered.end());
    EXPECT_TRUE(hd::ui::WaitFor([] { return CountOf("verb -1") == 1; }, 20000)); // shown at once
    EXPECT_TRUE(c.Ui().Boxes().empty());
}

} // namespace
