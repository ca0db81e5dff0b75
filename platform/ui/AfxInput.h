#pragma once
// Input beyond plain messages: accelerator tables of a resource module, mouse
// capture and the cursor, drag images, and the test hook that runs a function
// once a dialog of a template has initialised. Dialogs get WM_ERASEBKGND
// (wParam: a DC on the dialog, under its controls) when they paint; WM_HELP
// with its HELPINFO, WM_COMMANDHELP, WS_EX_CONTEXTHELP and MK_LBUTTON are in
// WinUser.h.
#include "platform/ui/AfxDialog.h"

#include <functional>

// Accelerator tables of a resource module (AccelTemplate lists by id).
struct HACCEL__;
using HACCEL = HACCEL__*;
// Null when the module has no table of that id.
HACCEL LoadAcceleratorsA(HINSTANCE module, UINT id);
// A key press (WM_KEYDOWN or WM_SYSKEYDOWN) that matches an entry of the
// table, with the entry's Shift, Ctrl and Alt state, becomes WM_COMMAND with
// the entry's id sent to the window as a button click or a menu command
// comes (notification code 0); 1 then, else 0.
int TranslateAcceleratorA(HWND window, HACCEL table, MSG* msg);

// The window that receives every mouse move and button release while it
// holds the capture (client coordinates of that window), or null.
HWND GetCapture();
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
// The cursor's show count: shown while it is 0 or more.
int ShowCursor(BOOL show);

namespace hd::ui {

// The drag image being shown, for tests.
struct DragImageState {
    bool dragging = false; // between BeginDrag and EndDrag
    bool entered = false;  // between DragEnter and DragLeave
    POINT position{0, 0};  // where the hot spot is (screen; or the lock window's coordinates)
    POINT hotSpot{0, 0};
    SIZE size{0, 0};
};
DragImageState CurrentDragImage();

// Runs `action` once, right after the next dialog of the template has run its
// OnInitDialog (modal or modeless). The action may press buttons, send
// messages or end the dialog; a modal dialog ended there returns at once.
// Tests drive nested dialogs with it without waiting.
void OnDialogInitialised(UINT templateId, std::function<void(CDialog&)> action);
// Runs `action` once, right after the next modal property sheet has been
// built with its first page (before it waits for input); as above, the
// action may press the sheet's buttons.
void OnSheetInitialised(std::function<void(CPropertySheet&)> action);
// Forgets every pending action.
void ClearDialogInitActions();

} // namespace hd::ui
