// F1 and the Help button of the console's set-up dialogs and of the item
// property sheet show each window's own help topic, pressed as a person would.
#include "qelm/EventSetupResource.h"
#include "qelm/NavPropSheet.h"
#include "qelm/NavdeskApp.h"
#include "qelm/NotificationListDlg.h"
#include "qelm/PreferencesDlg.h"
#include "qelm/UserProfilesDlg.h"
#include "qelm/db/EventSettings.h"

#include "platform/registry/RegistryTools.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "QtInput.h"
#include "support/DatabaseDialogs.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qelm;
namespace input = hdtest::input;

namespace {

// Checks that F1 and the Help button ask for the same help topic, the one belonging to the window
// they are used in. An action registered before the modal call focuses a control, presses F1,
// clicks the button and cancels the window. The recording UI collects the help calls, and Topics
// reads them back once the window has closed.
class HelpTopics : public qelmtest::DatabaseDialogTest {
protected:
    HelpTopics() : DatabaseDialogTest("help") {}
    void TearDown() override
    {
        // Opening the preferences creates this key with defaults, so it is removed here before the
        // base class cleans up its own part.
        hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, evw::kKey);
        DatabaseDialogTest::TearDown();
    }

    // The help data of every help call so far.
    std::vector<ULONG_PTR> Topics()
    {
        std::vector<ULONG_PTR> topics;
        // Only calls of type HELP_CONTEXT count, in the order they were made; another kind of help
        // call would leave the list short.
        for (const auto& call : ui->Calls())
            if (call.kind == hd::ui::RecordingUiService::Call::Help && call.type == HELP_CONTEXT)
                topics.push_back(call.data);
        return topics;
    }

    // F1 at the window's control `focused`, then a click on its help button.
    static void AskForHelp(CWnd& window, int focused, int helpButton)
    {
        CWnd* control = window.GetDlgItem(focused);
        ASSERT_NE(control, nullptr);
        // F1 has to start at a control that has the focus, so the key also tests the way from the
        // control up to its window.
        input::Focus(control->m_hWnd);
        input::Key(control->m_hWnd, Qt::Key_F1);
        EXPECT_TRUE(input::ClickControl(window, helpButton));
        input::Settle();
    }
};

TEST_F(HelpTopics, EachDialogShowsItsOwnTopic)
{
    struct Case {
        const char* what;
        UINT templateId;
        int focused;
        std::function<void(const std::string& path)> run;
        DWORD topic;
    };
    const Case cases[] = {
        {"preferences", IDD_PREFERENCES, IDC_PREF_INTERVAL, [](const std::string&) { CPreferencesDlg::Run(nullptr); },
         HIDD_PREFERENCES},
        {"notification lists", IDD_NOTIFICATION_LISTS, IDC_LISTS,
         [](const std::string& path) { CNotificationListDlg(path).DoModal(); }, HIDD_NOTIFICATION_LISTS},
        {"user profiles", IDD_USER_PROFILES, IDC_PROFILE_LIST,
         [](const std::string& path) { CUserProfilesDlg(path).DoModal(); }, HIDD_USER_PROFILES},
    };
    for (const Case& c : cases) {
        // Topics reads all calls recorded so far, so each case starts with an empty record.
        ui->Clear();
        hd::ui::OnDialogInitialised(c.templateId, [&](CDialog& dlg) {
            AskForHelp(dlg, c.focused, IDC_EVENT_HELP);
            dlg.SendMessage(WM_COMMAND, IDCANCEL);
        });
        c.run(path);
        // Two equal entries are expected, the first from F1 and the second from the button.
        EXPECT_EQ(Topics(), (std::vector<ULONG_PTR>{c.topic, c.topic})) << c.what;
    }
}

TEST_F(HelpTopics, TheItemPropertySheetShowsItsTopicFromItsPages)
{
    CDlgNavPropSheet sheet("Item Properties");
    sheet.Add<CPgErrors>();
    hd::ui::OnSheetInitialised([&](CPropertySheet& shown) {
        CPropertyPage* page = shown.GetActivePage();
        ASSERT_NE(page, nullptr);
        // The focused control belongs to the page, while the Help button below belongs to the
        // sheet; both have to lead to the sheet's topic.
        CWnd* errors = page->GetDlgItem(IDC_PROP_ERRORS);
        ASSERT_NE(errors, nullptr);
        input::Focus(errors->m_hWnd);
        input::Key(errors->m_hWnd, Qt::Key_F1);
        EXPECT_TRUE(input::ClickControl(shown, IDHELP));
        input::Settle();
        shown.SendMessage(WM_COMMAND, IDCANCEL);
    });
    sheet.DoModal();
    EXPECT_EQ(Topics(), (std::vector<ULONG_PTR>{HIDD_ITEM_PROPERTIES, HIDD_ITEM_PROPERTIES}));
}

} // namespace
