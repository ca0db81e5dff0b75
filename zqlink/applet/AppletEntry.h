#pragma once
// The library's entry: its two exports, the class factory behind them and
// the library's application object.
#include "platform/ui/AfxApp.h"
#include "zqlink/applet/AppletInterfaces.h"

#include <atomic>
#include <string>

extern "C" {
HRESULT DllGetClassObject(REFCLSID classId, REFIID iid, void** out);
HRESULT DllCanUnloadNow();
}

// The library's application: a module application (the program's own stays
// AfxGetApp). Its InitInstance runs when the library is loaded.
class CZqlinkApp : public CWinApp {
public:
    CZqlinkApp();
    BOOL InitInstance() override;
    const std::string& HelpFile() const { return helpFile_; }

private:
    std::string helpFile_;
};

CZqlinkApp& ZqlinkApp();

// The library's help file for a library at libraryPath: "zqlink.HLP" in the
// folder above the library's own (whole folder names dropped).
std::string HelpFileFor(const std::string& libraryPath);

// Counted by LockServer; DllCanUnloadNow answers S_FALSE while above 0.
class AppletClassFactory final : public IClassFactory {
public:
    AppletClassFactory() = default;
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ~AppletClassFactory() = default;
    std::atomic<ULONG> refs_{1};
};
