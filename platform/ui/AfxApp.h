#pragma once
// The application: start-up, the message loop, the command line, the profile,
// and the user-interface thread.
#include "platform/ui/AfxFrame.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------- application

class CCommandLineInfo {
public:
    enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 };
    virtual ~CCommandLineInfo() = default;
    // Called with each argument: flag without its leading '/' or '-'.
    virtual void ParseParam(LPCSTR param, BOOL flag, BOOL last);
    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    int m_nShellCommand = FileNew;
    CString m_strFileName;
};

// The program. AfxWinMain makes the Qt application, calls InitInstance, runs
// the message loop when it returned TRUE, and ends with ExitInstance. While
// the loop runs, SIGTERM and SIGINT destroy the main window and end the loop.
class CWinApp : public CCmdTarget {
public:
    // Program: the application of the process (AfxGetApp). Module: a
    // library's own application object, which leaves the program's in place.
    enum class Kind { Program, Module };
    explicit CWinApp(LPCSTR appName = nullptr, Kind kind = Kind::Program);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL OnIdle(long count);
    virtual void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);

    void ParseCommandLine(CCommandLineInfo& info);
    BOOL ProcessShellCommand(CCommandLineInfo& info);
    void AddDocTemplate(CDocTemplate* docTemplate);
    void OnFileNew();
    // Asks for a file (through the UI service) and opens the document on it.
    void OnFileOpen();
    virtual CDocument* OpenDocumentFile(LPCSTR path);
    // An icon of the current resource module; a standard cursor (IDC_*).
    HICON LoadIcon(UINT id) const;
    HCURSOR LoadStandardCursor(LPCSTR name) const;
    void SetRegistryKey(LPCSTR company) { m_strRegistryKey = company; }
    // The profile: HKEY_CURRENT_USER\Software\<registry key>\<application>\<section>.
    UINT GetProfileInt(LPCSTR section, LPCSTR entry, int nDefault) const;
    BOOL WriteProfileInt(LPCSTR section, LPCSTR entry, int value) const;
    CString GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText = nullptr) const;
    BOOL WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value) const;
    void LoadStdProfileSettings(UINT maxRecent = 4) { (void)maxRecent; }
    void Enable3dControls() {}
    CDocTemplate* GetDocTemplate() const { return m_templates.empty() ? nullptr : m_templates.front().get(); }

    BOOL OnCmdMsg(UINT id, CCmdUI* pCmdUI) override;

    CWnd* m_pMainWnd = nullptr;
    LPCSTR m_pszAppName = nullptr;
    LPCSTR m_pszHelpFilePath = nullptr;
    LPCSTR m_lpCmdLine = ""; // the arguments after the program name, joined by blanks
    int m_nCmdShow = SW_SHOW;
    HINSTANCE m_hInstance = nullptr;
    CString m_strRegistryKey;

private:
    friend int AfxWinMain(int argc, char** argv);
    std::string m_appName;
    std::string m_helpFile;
    std::string m_cmdLine;
    std::vector<std::string> m_args;
    std::vector<std::unique_ptr<CDocTemplate>> m_templates;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
// Runs the application object made by the program (a global CWinApp).
int AfxWinMain(int argc, char** argv);

namespace hd::ui {

// Makes the Qt application when there is none yet (tests, programs without a
// CWinApp); the font and style are fixed so that every run looks the same.
void EnsureApplication();
// Handles pending events (and deferred deletions) for up to ms milliseconds.
void ProcessEvents(int ms = 0);
// Pumps events until condition holds or ms pass; returns the condition.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000);
// True on the user-interface thread, and wherever there is no application yet.
bool OnGuiThread();
// Runs `call` on the user-interface thread and waits for it to return (at once
// when that is where the caller is).
void RunOnGuiThread(const std::function<void()>& call);

} // namespace hd::ui
