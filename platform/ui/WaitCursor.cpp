// The wait cursor over the application's windows.
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiService.h"

#include <QApplication>
#include <QCursor>

#include <atomic>

namespace {
// Each CWaitCursor counts here on whatever thread it lives, but pushes and pops Qt's override
// cursor only on the user-interface thread.
std::atomic<int> g_depth{0};
} // namespace

CWaitCursor::CWaitCursor()
{
    ++g_depth;
    if (hd::ui::OnGuiThread() && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        m_shown = true;
    }
}

CWaitCursor::~CWaitCursor()
{
    // An object that pushed nothing must not pop a cursor that another one set.
    if (m_shown && hd::ui::OnGuiThread() && QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    --g_depth;
}

void CWaitCursor::Restore()
{
    // Replaces the top of Qt's cursor stack rather than pushing, so the destructor's single pop
    // still balances.
    if (m_shown && hd::ui::OnGuiThread() && QApplication::overrideCursor())
        QApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
}

namespace hd::ui {
int WaitCursorDepth() { return g_depth.load(); }
} // namespace hd::ui
