/*
 * Starts the library when it is loaded and hands its COM objects to the host. Static construction
 * runs InitInstance, which works out the help file, binds the resource module in the shared
 * AppletContext and installs the connection manager. Later calls to DllGetClassObject make an
 * applet, through a class factory that lives only for that call, or a page. DllCanUnloadNow
 * answers from the server lock count and the live library objects.
 */
#include "zqlink/applet/AppletEntry.h"

#include "platform/win32/Module.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletNodes.h"
#include "zqlink/applet/AppletObject.h"
#include "zqlink/applet/ConnectionManager.h"

#include <new>

namespace {

std::atomic<long> g_serverLocks{0};

} // namespace

// Backslashes become slashes first, so one search finds either kind. C:\app\bin\zqlink.dll gives
// C:/app/zqlink.HLP; with fewer than two separators, as in bin/zqlink.dll, the bare file name is
// returned.
std::string HelpFileFor(const std::string& libraryPath)
{
    std::string path = libraryPath;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // Drop the file name, then the library's folder, keeping its separator.
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return "zqlink.HLP";
    path.erase(slash);
    slash = path.rfind('/');
    if (slash == std::string::npos)
        return "zqlink.HLP";
    path.erase(slash + 1);
    return path + "zqlink.HLP";
}

CZqlinkApp::CZqlinkApp() : CWinApp(nullptr, Kind::Module) {}

BOOL CZqlinkApp::InitInstance()
{
    helpFile_ = HelpFileFor(hd::win32::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)));
    // Points into helpFile_, so that string must not change afterwards.
    m_pszHelpFilePath = helpFile_.c_str();
    AppletContext& context = GetAppletContext();
    context.SetHelpFile(FNCString(helpFile_.c_str()));
    // Threads other than the loader wait in AppletContext::Lock until this call.
    context.BindResourceHandle(hd::win32::ModuleHandleFor("zqlink"));
    InstallAgentConnectionManager();
    return TRUE;
}

namespace {

CZqlinkApp g_app;

// Runs the application's start when the library is loaded, after g_app is made.
struct LoadStart {
    // Statics of one source file are constructed in order of definition, so g_loadStart must stay
    // below g_app.
    LoadStart() { g_app.InitInstance(); }
} g_loadStart;

} // namespace

CZqlinkApp& ZqlinkApp() { return g_app; }

HRESULT AppletClassFactory::QueryInterface(REFIID iid, void** out)
{
    return OfferInterface(IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory),
                          static_cast<IClassFactory*>(this), out);
}

ULONG AppletClassFactory::AddRef() { return ++refs_; }

ULONG AppletClassFactory::Release()
{
    // Kept in a local because refs_ is gone after the delete.
    const ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT AppletClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* applet = new (std::nothrow) AppletObject(&g_app);
    if (!applet)
        return E_OUTOFMEMORY;
    const HRESULT hr = applet->QueryInterface(iid, out);
    // Drops the creation reference. After a failed query no other is left, so applet must not be
    // used below.
    applet->Release();
    if (hr != S_OK) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT AppletClassFactory::LockServer(BOOL lock)
{
    if (lock)
        ++g_serverLocks;
    else if (g_serverLocks > 0)
        --g_serverLocks;
    return S_OK;
}

extern "C" HRESULT DllGetClassObject(REFCLSID classId, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    auto* factory = new (std::nothrow) AppletClassFactory;
    if (!factory)
        return E_OUTOFMEMORY;
    HRESULT hr;
    if (IsEqualCLSID(classId, CLSID_DeviceApplet)) {
        // The iid is asked of the new applet itself; the factory is never handed out.
        hr = factory->CreateInstance(nullptr, iid, out);
    } else if (IsEqualCLSID(classId, CLSID_AppletPage)) {
        auto* page = new (std::nothrow) PageObject;
        if (!page) {
            hr = E_OUTOFMEMORY;
        } else {
            // Handed out with the one reference of the query.
            hr = page->QueryInterface(iid, out);
            page->Release();
            if (hr != S_OK) {
                *out = nullptr;
                hr = E_NOINTERFACE;
            }
        }
    } else {
        hr = CLASS_E_CLASSNOTAVAILABLE;
    }
    factory->Release();
    return hr;
}

extern "C" HRESULT DllCanUnloadNow()
{
    return g_serverLocks.load() > 0 || LibraryObject::Live() > 0 ? S_FALSE : S_OK;
}
