/*
 * Plays the administrator by registering hooks that fill in a dialog's controls and send the
 * commands a click would send. Nothing happens when a function here is called; its hook runs once
 * the dialog has been initialised. The lambdas therefore capture copies of the strings, as the
 * caller's may be gone by then.
 */
#include "ConsoleSetup.h"

#include "qelm/EventSetupResource.h"
#include "qelm/NotificationListDlg.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

namespace wardentest {

using namespace qelm;

void ScriptNewPagerProfile(const std::string& name, const std::string& dialString)
{
    hd::ui::OnDialogInitialised(IDD_USER_PROFILES, [=](CDialog& dlg) {
        // This hook has to be in place before IDC_PROFILE_NEW is sent below, since that command
        // opens the sheet.
        hd::ui::OnSheetInitialised([=](CPropertySheet& sheet) {
            sheet.GetPage(0)->SetDlgItemText(IDC_PROFILE_NAME, name.c_str());
            sheet.SetActivePage(1);
            CPropertyPage* pager = sheet.GetPage(1);
            pager->CheckDlgButton(IDC_PAGER_ENABLED, 1);
            // CheckDlgButton changes the box without notifying its parent, so the click is sent by
            // hand for the page to react to.
            pager->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PAGER_ENABLED, BN_CLICKED));
            pager->CheckDlgButton(IDC_PAGER_ALPHANUMERIC, 0);
            pager->CheckDlgButton(IDC_PAGER_ERRORS, 1);
            pager->SetDlgItemText(IDC_PAGER_NUMBER, dialString.c_str());
            pager->SetDlgItemText(IDC_PAGER_START, "00:00");
            pager->SetDlgItemText(IDC_PAGER_END, "00:00");
            sheet.PressButton(PSBTN_OK);
            // A sheet that is still modal after OK has rejected a field and stayed open.
            EXPECT_FALSE(sheet.IsModal()) << "the profile sheet refused what was typed";
        });
        dlg.SendMessage(WM_COMMAND, IDC_PROFILE_NEW);
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
}

void ScriptNewList(const std::string& name, const std::string& profile)
{
    hd::ui::OnDialogInitialised(IDD_NOTIFICATION_LISTS, [=](CDialog& dlg) {
        hd::ui::OnDialogInitialised(IDD_EDIT_NOTIFICATION_LIST, [=](CDialog& edit) {
            edit.SetDlgItemText(IDC_LIST_NAME, name.c_str());
            auto* profiles = dynamic_cast<CImageListBox*>(edit.GetDlgItem(IDC_LIST_PROFILES));
            ASSERT_NE(profiles, nullptr);
            // Each profile shows as "<name> (<description>)".
            int at = -1;
            for (int i = 0; i < profiles->GetCount() && at < 0; ++i) {
                CString text;
                profiles->GetText(i, text);
                // The " (" ends the name, so "On call" does not pick "On call 2 (...)"; rfind from
                // 0 tests the start alone.
                if (text.str().rfind(profile + " (", 0) == 0)
                    at = i;
            }
            ASSERT_GE(at, 0) << profile << " is not offered";
            profiles->SetCheck(at, 1);
            edit.SendMessage(WM_COMMAND, IDOK);
        });
        dlg.SendMessage(WM_COMMAND, IDC_LIST_NEW);
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
}

void ScriptRemoveList(const std::string& name)
{
    hd::ui::OnDialogInitialised(IDD_NOTIFICATION_LISTS, [=](CDialog& dlg) {
        auto* lists = dynamic_cast<CListBox*>(dlg.GetDlgItem(IDC_LISTS));
        ASSERT_NE(lists, nullptr);
        const int at = lists->FindStringExact(-1, name.c_str());
        EXPECT_GE(at, 0) << name << " is not listed";
        lists->SetCurSel(at);
        // SetCurSel sends no LBN_SELCHANGE either, so the dialog is told of the selection before
        // it is asked to remove it.
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LISTS, LBN_SELCHANGE), 0);
        dlg.SendMessage(WM_COMMAND, IDC_LIST_REMOVE);
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
}

void ScriptAcceptPageCodes()
{
    hd::ui::OnDialogInitialised(IDD_PAGER_CODES, [](CDialog& dlg) { dlg.SendMessage(WM_COMMAND, IDOK); });
}

} // namespace wardentest
