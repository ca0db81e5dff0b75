#pragma once
// The console application: one console per desktop, the status pipe listener,
// the Tools menu and the connection requests of the command line.
#include "platform/ui/Afx.h"
#include "qelm/PipeListener.h"
#include "qelm/ToolsMenu.h"

namespace qelm {

// The agent client's notices for the user ("No Net Connection") become the
// console's message boxes; InitInstance installs them.
void InstallAgentNotices();

class CNavdeskApp : public CWinApp {
public:
    CNavdeskApp();

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT) override;

    // TRUE when no other console runs; otherwise brings that one to the front.
    static BOOL ActivatePriorInstance();
    // Registers the main window class "DravnHelmdeckClass" (icon 128, arrow cursor).
    static BOOL RegisterMainWindowClass();
    // Posts WM_NAV_CONNECT to the navigation tree for each "-d" group of the command line.
    void ParseConnectArgs();
    void RunToolCommand(UINT id);
    void OnAppAbout();

    CToolsMenu& ToolsMenu() { return m_toolsMenu; }
    PipeListener& Listener() { return m_listener; }

private:
    CToolsMenu m_toolsMenu;
    PipeListener m_listener;
    BOOL m_classRegistered = FALSE;
};

// Registers the console's resources (strings, menus, dialogs, pictures) under
// the module "qelm" and makes it the current resource module.
HINSTANCE RegisterQelmResources();

} // namespace qelm
