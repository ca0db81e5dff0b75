#pragma once
// What a person does at a window, sent through Qt's own input delivery: mouse
// and key events go to the widget under the pointer (a list's, tree's or
// view's viewport included) or to the widget with the focus, through the
// application's event filters and PreTranslateMessage, exactly as a click or
// a key on a real display does. Points are client coordinates of the window
// named by its handle. Every call returns once the events were delivered and
// the posted work they caused was run.
#include "platform/ui/Afx.h"

#include <Qt>

#include <string>
#include <vector>

class QWidget;
class QPoint;

namespace hdtest::input {

// The innermost widget at a client point of a window, and the point in that
// widget's own coordinates; null when the window has no widget there.
QWidget* WidgetAt(HWND window, POINT client, QPoint* local = nullptr);

// The middle of a window's client area, and of a dialog control.
POINT Middle(HWND window);

void Click(HWND window, POINT client, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void DoubleClick(HWND window, POINT client);
// Clicks the middle of the dialog's control; false when it has no such control.
bool ClickControl(CWnd& dialog, int id);
// Presses the left button at from, moves in steps to to (both client points
// of the window) and releases there; the moves go to the widget that took the
// press, as Qt's implicit grab sends them.
void Drag(HWND window, POINT from, POINT to);

// Gives the window the keyboard focus, as a click or Tab would.
void Focus(HWND window);
// A key pressed and released at the window's focused widget (the window's
// own widget when nothing inside it has the focus).
void Key(HWND window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Text typed key by key.
void Type(HWND window, const std::string& text);

// Opens a combo box by a click on its closed box and clicks the item of that
// text (exactly as listed) in the dropped list; false when the list does not
// show it.
bool ChooseComboItem(HWND combo, const std::string& text);

// Clicks the menu titles on the frame's menu bar along the path and then the
// last item; false when one of the texts (ampersands left out) is not shown.
bool ChooseMenuItem(HWND frame, const std::vector<std::string>& path);

// Runs the events the input caused (posted messages, deferred deletes).
void Settle();

} // namespace hdtest::input
