/*
 * Gives each test a numbered console database file and drives list boxes as a click would. SetUp
 * has to come first, since the dialogs are made from the path it fills in.
 */
#include "DatabaseDialogs.h"

#include "qelm/NavdeskApp.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/ui/Afx.h"

#include "TestHome.h"

#include <QCoreApplication>

#include <atomic>

namespace qelmtest {

void DatabaseDialogTest::SetUp()
{
    qelm::RegisterQelmResources();
    static std::atomic<int> serial{0};
    // The counter runs on through the process: "profiles" gives profiles1.mdb, then profiles2.mdb.
    path = (hdtest::TestHome() / (m_name + std::to_string(++serial) + ".mdb")).string();
    qelm::db::CreateConsoleDatabase(path);
    db.Open(path);
}

void DatabaseDialogTest::SelectListed(CDialog& dlg, UINT listId, const std::string& name)
{
    auto* list = dynamic_cast<CListBox*>(dlg.GetDlgItem(static_cast<int>(listId)));
    ASSERT_NE(list, nullptr) << listId;
    const int at = list->FindStringExact(-1, name.c_str());
    ASSERT_GE(at, 0) << name;
    list->SetCurSel(at);
    // SetCurSel by itself sends no LBN_SELCHANGE, so the dialog has to be told.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(listId, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list->m_hWnd));
}

void DatabaseDialogTest::TearDown()
{
    hd::ui::ClearDialogInitActions();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace qelmtest
