// The security mode is one state: the Security menu's marks and the status
// bar's mode text show it alike, whichever path changed it (the Security
// menu, or a password asked for by a configuration command).
#include "support/RealAgent.h"
#include "support/TestHost.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "zqlink/applet/AppletEntry.h"
#include "zqlink/applet/AppletNodes.h"
#include "zqlink/applet/AppletObject.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/Presenters.h"
#include "zqlink/applet/StorageMenus.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/model/MOController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace applettest;

namespace {

constexpr DWORD kEnabled = 1;
constexpr DWORD kChecked = 3;

class StoragePageMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        parts = std::make_unique<RealAgent>();
        // The data root is the test program's: each test starts from the preset.
        ASSERT_EQ(parts->Zqsim("reset"), 0);
        ASSERT_TRUE(parts->StartSimulator());
        ASSERT_TRUE(parts->StartAgent());
        passwords = std::make_unique<ScriptedPasswordDialogs>();
        for (int i = 0; i < 4; ++i)
            passwords->AnswerPassword(kAgentPassword);
        framework = new hosttest::HostFramework;
        applet = new AppletObject(&ZqlinkApp());
        ASSERT_EQ(applet->Initialise(framework), S_OK);
        system = new hosttest::HostSystem(kAgentHost, kAgentHost, kAgentHost);
        ASSERT_EQ(applet->AddSystem(system), S_OK);
        ASSERT_TRUE(framework->Navigator().WaitFor([](const auto& calls) { return !calls.empty() && calls[0].node; }));
        auto* frameworkNode = dynamic_cast<FrameworkNode*>(framework->Navigator().Calls()[0].node);
        ASSERT_NE(frameworkNode, nullptr);
        node = frameworkNode->GetControllerNode();
        controller = node->GetController();
        ASSERT_NE(controller, nullptr);
        ASSERT_TRUE(parent.CreateEx(0, "PageHost", "host", WS_POPUP, 0, 0, 700, 500, nullptr, 0));
        PageBase* opened = nullptr;
        ASSERT_EQ(node->OpenPage(CLSID_AppletPage.Data1, reinterpret_cast<std::uintptr_t>(parent.m_hWnd), "Storage",
                                 &opened, nullptr),
                  S_OK);
        page = dynamic_cast<StoragePage*>(opened);
        ASSERT_NE(page, nullptr);
        form = page->GetView()->GetForm();
        ASSERT_NE(form, nullptr);
        hd::ui::ProcessEvents();
    }

    void TearDown() override
    {
        if (node)
            node->ClearPages();
        hd::ui::ProcessEvents();
        if (applet)
            applet->Release();
        framework->Navigator().ReleaseNodes();
        framework->Release();
        if (system)
            system->Release();
        if (parent.m_hWnd)
            parent.DestroyWindow();
        hd::ui::ProcessEvents();
        passwords.reset();
        parts.reset();
    }

    // The state the host's menu shows for a command, as asked when idle.
    DWORD State(DWORD command)
    {
        DWORD state = 0;
        char text[128] = {};
        LONG newCode = -1;
        page->GetCommandState(command, &state, text, sizeof text, &newCode);
        return state;
    }
    std::string StatusText() { return framework->StatusText(); }

    std::unique_ptr<RealAgent> parts;
    std::unique_ptr<ScriptedPasswordDialogs> passwords;
    hd::ui::ScopedRecordingUi ui;
    hosttest::HostFramework* framework = nullptr;
    AppletObject* applet = nullptr;
    hosttest::HostSystem* system = nullptr;
    ControllerNode* node = nullptr;
    CMOController* controller = nullptr;
    CWnd parent;
    StoragePage* page = nullptr;
    StorageFormView* form = nullptr;
};

} // namespace

TEST_F(StoragePageMode, MenuMarksAndStatusTextShowTheSameModeOnEveryPath)
{
    // Start: View Only, in the menu and in the status bar.
    page->OnCommand(storagecmd::kViewOnly);
    EXPECT_EQ(State(storagecmd::kViewOnly), kChecked);
    EXPECT_EQ(State(storagecmd::kMakeChanges), kEnabled);
    EXPECT_EQ(StatusText(), "View Only");

    // A configuration command asks for the password (as Add Virtual Disk
    // does before it creates the disk): changes are enabled, and the status
    // bar says so once the host next asks for its command states.
    ASSERT_EQ(node->RequestChangeRights(), 0);
    ASSERT_TRUE(StoragePage::ChangesEnabled());
    EXPECT_EQ(State(storagecmd::kAddVirtualDisk), kEnabled);
    EXPECT_EQ(StatusText(), "Make Changes");
    EXPECT_EQ(State(storagecmd::kMakeChanges), kChecked);
    EXPECT_EQ(State(storagecmd::kViewOnly), kEnabled);

    // The Security menu both ways.
    page->OnCommand(storagecmd::kViewOnly);
    EXPECT_EQ(State(storagecmd::kAddVirtualDisk), kEnabled);
    EXPECT_EQ(StatusText(), "View Only");
    EXPECT_EQ(State(storagecmd::kViewOnly), kChecked);
    EXPECT_EQ(State(storagecmd::kMakeChanges), kEnabled);
    page->OnCommand(storagecmd::kMakeChanges);
    EXPECT_EQ(State(storagecmd::kAddVirtualDisk), kEnabled);
    EXPECT_EQ(StatusText(), "Make Changes");
    EXPECT_EQ(State(storagecmd::kMakeChanges), kChecked);
    EXPECT_EQ(State(storagecmd::kViewOnly), kEnabled);
    page->OnCommand(storagecmd::kViewOnly);
}
