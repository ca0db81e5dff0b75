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
    path = (hdtest::TestHome() / (m_name + std::to_string(++serial) + ".mdb")).string();
    qelm::db::CreateConsoleDatabase(path);
    db.Open(path);
}

void DatabaseDialogTest::TearDown()
{
    hd::ui::ClearDialogInitActions();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace qelmtest
