#pragma once
// What the sheets' tests read and do on the sheets' windows.
#include "platform/ui/Afx.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <string>

namespace sheettest {

inline std::string Text(const CString& s) { return std::string(s); }

// The text a control of the window shows.
inline std::string ControlText(CWnd& window, int id)
{
    CString text;
    window.GetDlgItemText(id, text);
    return Text(text);
}

// A child's rectangle in the window's client coordinates.
inline CRect ClientRect(CWnd& window, int id)
{
    CRect rect;
    window.GetDlgItem(id)->GetWindowRect(&rect);
    POINT at{rect.left, rect.top};
    window.ScreenToClient(&at);
    return CRect(at.x, at.y, at.x + rect.Width(), at.y + rect.Height());
}

// Clicks a button of the window as the user would.
inline void Click(CWnd& window, int id)
{
    auto* button = qobject_cast<QAbstractButton*>(window.GetDlgItem(id)->Widget());
    ASSERT_NE(button, nullptr);
    button->click();
}

} // namespace sheettest
