#pragma once
// The application framework classes the system's windows are written against:
// application, frame with menu bar, toolbar and status bar, document and view,
// form views and dialogs from templates, controls by id, the tree control,
// image lists, menus with command routing and update-UI, timers and drawing.
// Built on Qt Widgets; nothing of Qt shows through these declarations.
//
// Message handling: a class overrides the virtual handler (OnCreate, OnClose,
// OnTimer, ...) or WindowProc for a message, and maps commands, update-UI
// handlers and user messages in its constructor with MapCommand,
// MapUpdateCommandUI and MapMessage. Commands route from the frame to its
// active view, the view's document, the frame itself and the application.
//
// One header per concern, all included here: strings and geometry, commands,
// drawing, menus, windows and messages, controls, bars, frame and
// document/view, dialogs and property sheets, common dialogs, application,
// input (help requests, accelerators, capture, drag images).
#include "platform/ui/AfxString.h"
#include "platform/ui/AfxCommand.h"
#include "platform/ui/AfxDrawing.h"
#include "platform/ui/AfxMenu.h"
#include "platform/ui/AfxWindow.h"
#include "platform/ui/AfxControls.h"
#include "platform/ui/AfxGrid.h"
#include "platform/ui/AfxBars.h"
#include "platform/ui/AfxFrame.h"
#include "platform/ui/AfxDialog.h"
#include "platform/ui/AfxCommonDialogs.h"
#include "platform/ui/AfxApp.h"
#include "platform/ui/AfxInput.h"
