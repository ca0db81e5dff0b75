// Extended window styles.
#include "platform/ui/UiInternal.h"

#include <QVariant>

// Keeps a window's extended style bits in a dynamic property of its Qt widget, where they read as
// 0 if there is no widget or none were set. ModifyStyleEx removes before it adds, so a bit in both
// masks ends up set; only the context help bit also becomes a Qt window flag.
DWORD CWnd::GetExStyle() const
{
    QWidget* widget = Widget();
    if (!widget)
        return 0;
    const QVariant v = widget->property("hd_exstyle");
    return v.isValid() ? static_cast<DWORD>(v.toUInt()) : 0;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add)
{
    QWidget* widget = Widget();
    if (!widget)
        return FALSE;
    const DWORD style = (GetExStyle() & ~remove) | add;
    widget->setProperty("hd_exstyle", static_cast<uint>(style));
    if (widget->isWindow()) {
        const bool visible = widget->isVisible();
        widget->setWindowFlag(Qt::WindowContextHelpButtonHint, (style & WS_EX_CONTEXTHELP) != 0);
        // Changing a window's flags hides it; it stays as it was.
        if (visible && !widget->isVisible())
            widget->show();
    }
    return TRUE;
}
