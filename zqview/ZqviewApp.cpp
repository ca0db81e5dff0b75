#include "zqview/ZqviewApp.h"

#include "zqview/Resource.h"
#include "zqview/ZqviewIds.h"

#include <strings.h>

namespace {

// The document is created for a client only once it can show a storage
// window; until then a client hears that the class makes no objects.
class CZqviewDocumentFactory : public COleObjectFactory {
public:
    CZqviewDocumentFactory() : COleObjectFactory(CLSID_ZqviewDocument, nullptr, TRUE, kZqviewProgId, kZqviewTypeName) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID, void** out) override
    {
        if (out)
            *out = nullptr;
        return outer ? CLASS_E_NOAGGREGATION : E_NOTIMPL;
    }
};

} // namespace

COleObjectFactory& ZqviewDocumentFactory()
{
    static CZqviewDocumentFactory factory;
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
    RegisterZqviewResources();
    ZqviewDocumentFactory();
    if (!AfxOleInit()) {
        AfxMessageBox(IDP_OLE_INIT_FAILED);
        m_nExitCode = 1;
        return FALSE;
    }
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
    // Started with a host name: the host's storage window comes with the
    // document; the registry entries are brought up to date meanwhile.
    COleObjectFactory::UpdateRegistryAll(TRUE);
    m_nExitCode = 1;
    return FALSE;
}

int CZqviewApp::ExitInstance() { return m_nExitCode; }
