/*
 * Takes the program from start to exit. InitInstance sets up resources, window class, document
 * factory, OLE and sockets, then lets the command line decide: write or remove the registry
 * entries and end, wait for an OLE client, or open a document for a named host. ParseParam has
 * turned the registry switches into shell commands by then. A FALSE from InitInstance skips the
 * message loop, and ExitInstance still runs and returns m_nExitCode.
 */
#include "zqview/ZqviewApp.h"

#include "platform/net/Winsock.h"
#include "platform/win32/Module.h"
#include "zqview/MainFrame.h"
#include "zqview/Resource.h"
#include "zqview/ZqviewDoc.h"
#include "zqview/ZqviewIds.h"

#include <strings.h>

COleObjectFactory& ZqviewDocumentFactory()
{
    // One document per process, made for the client that asks.
    static COleObjectFactory factory(
        CLSID_ZqviewDocument,
        []() -> IUnknown* {
            zqview::CZqviewDoc* doc = zqview::CZqviewDoc::Create(true);
            // The document has more than one interface base, so the cast goes through IDispatch to
            // settle which IUnknown the client gets.
            return doc ? static_cast<IUnknown*>(static_cast<IDispatch*>(doc)) : nullptr;
        },
        FALSE, kZqviewProgId, kZqviewTypeName);
    return factory;
}

void CZqviewCommandLineInfo::ParseParam(LPCSTR param, BOOL flag, BOOL last)
{
    if (flag && param && (!::strcasecmp(param, "Regserver") || !::strcasecmp(param, "Register"))) {
        m_nShellCommand = AppRegister;
        return;
    }
    if (flag && param && (!::strcasecmp(param, "Unregserver") || !::strcasecmp(param, "Unregister"))) {
        m_nShellCommand = AppUnregister;
        return;
    }
    CCommandLineInfo::ParseParam(param, flag, last);
}

CZqviewApp::CZqviewApp() : CWinApp("zqview") {}

BOOL CZqviewApp::InitInstance()
{
    // Comes first because the icon below and the message boxes further on take their contents from
    // these resources.
    m_hInstance = RegisterZqviewResources();
    WNDCLASSA windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = m_hInstance;
    windowClass.hIcon = LoadIcon(IDR_MAINFRAME);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = zqview::kMainWindowClass;
    if (!RegisterClassA(&windowClass)) {
        m_nExitCode = 1;
        return FALSE;
    }
    // The factory is a function-local static: this call constructs it before the registry and
    // RegisterAll steps need it.
    ZqviewDocumentFactory();
    if (!AfxOleInit()) {
        AfxMessageBox(IDP_OLE_INIT_FAILED);
        m_nExitCode = 1;
        return FALSE;
    }
    char program[4096] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    m_helpFile = zqview::HelpFilePath(program);
    // Points into m_helpFile, so that string must stay unchanged while the help path is in use.
    m_pszHelpFilePath = m_helpFile.c_str();
    WSADATA sockets;
    WSAStartup(MAKEWORD(1, 1), &sockets);
    Enable3dControls();
    LoadStdProfileSettings(4);

    CZqviewCommandLineInfo info;
    ParseCommandLine(info);
    if (info.m_nShellCommand == CCommandLineInfo::AppRegister ||
        info.m_nShellCommand == CCommandLineInfo::AppUnregister) {
        const BOOL reg = info.m_nShellCommand == CCommandLineInfo::AppRegister;
        m_nExitCode = COleObjectFactory::UpdateRegistryAll(reg) ? 0 : 1;
        return FALSE;
    }
    if (info.m_bRunEmbedded || info.m_bRunAutomated) {
        // The program waits for its client.
        return COleObjectFactory::RegisterAll();
    }
    if (info.m_strFileName.IsEmpty()) {
        AfxMessageBox(IDS_STANDALONE_UNSUPPORTED, MB_ICONSTOP);
        m_nExitCode = 1;
        return FALSE;
    }
    // Started with a host name (the whole command line): the user holds the
    // program until the window closes.
    COleObjectFactory::UpdateRegistryAll(TRUE);
    AfxOleSetUserCtrl(TRUE);
    m_doc = zqview::CZqviewDoc::Create(false);
    const std::string host = m_lpCmdLine ? m_lpCmdLine : "";
    if (!m_doc || !m_doc->SetupCommunications(2, host.c_str(), "", host.c_str(), "", "", 0, 0, 0, 0)) {
        m_nExitCode = 1;
        return FALSE;
    }
    return TRUE;
}

int CZqviewApp::ExitInstance()
{
    // m_doc is already null when Release runs, so nothing reached from the document's destructor
    // finds the old pointer.
    if (zqview::CZqviewDoc* doc = std::exchange(m_doc, nullptr))
        doc->Release();
    WSACleanup();
    return m_nExitCode;
}
