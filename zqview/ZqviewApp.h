#pragma once
// The applet host program: an OLE server for "Zq410.Document".
#include "platform/ole/OleServer.h"
#include "platform/ui/Afx.h"

#include <string>

namespace zqview {
class CZqviewDoc;
}

HINSTANCE RegisterZqviewResources();

// The applet host's command line: OLE's /Embedding and /Automation, and
// /Regserver and /Unregserver, which write and remove its registry entries.
class CZqviewCommandLineInfo : public CCommandLineInfo {
public:
    void ParseParam(LPCSTR param, BOOL flag, BOOL last) override;
};

class CZqviewApp : public CWinApp {
public:
    CZqviewApp();
    BOOL InitInstance() override;
    int ExitInstance() override;

private:
    int m_nExitCode = 0;
    std::string m_helpFile;
    zqview::CZqviewDoc* m_doc = nullptr; // the document the user opened by naming a host
};

// The factory of the host's document class.
COleObjectFactory& ZqviewDocumentFactory();
