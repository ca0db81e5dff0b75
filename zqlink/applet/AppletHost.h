#pragma once
// What every host of the device applet answers alike, header only: the fixed
// answers of the host side's placeholder slots, the framework's services and
// the applet made from the device library by name. The applet host program
// and the tests' stand-in for it build their objects on these.
#include "platform/com/Library.h"
#include "zqlink/applet/AppletInterfaces.h"

struct AppletSystemSlots : IAppletSystem {
    HRESULT Reserved3() override { return S_OK; }
    HRESULT Reserved4() override { return S_OK; }
    HRESULT Reserved5() override { return S_OK; }
    HRESULT Reserved6() override { return S_OK; }
    HRESULT Reserved7() override { return S_OK; }
    HRESULT Reserved8() override { return S_OK; }
    HRESULT Reserved9() override { return S_OK; }
};

struct AppletEventSinkSlots : IAppletEventSink, IAppletHostComponent {
    HRESULT Reserved3() override { return S_OK; }
    HRESULT Reserved4() override { return S_OK; }
    HRESULT Reserved5() override { return S_OK; }
    HRESULT Reserved6() override { return S_OK; }
    HRESULT Reserved7() override { return S_OK; }
    HRESULT Reserved9() override { return S_OK; }
};

struct AppletNavigatorSlots : IAppletNavigator, IAppletHostComponent {
    HRESULT Reserved3() override { return S_OK; }
    HRESULT Reserved4() override { return S_OK; }
    HRESULT Reserved5() override { return S_OK; }
    HRESULT Reserved6() override { return S_OK; }
    HRESULT Reserved7() override { return S_OK; }
    HRESULT Reserved9() override { return S_OK; }
    HRESULT Reserved11() override { return S_OK; }
    HRESULT Reserved12() override { return S_OK; }
    HRESULT Reserved13() override { return S_OK; }
};

// The framework with its status bar.
struct AppletFrameworkSlots : IAppletFramework, IAppletStatusBar {
    HRESULT Reserved4(void** out) override
    {
        if (out)
            *out = nullptr;
        return S_OK;
    }
    HRESULT Reserved5(void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Reserved6() override { return S_OK; }
    HRESULT Reserved7() override { return S_OK; }
    HRESULT Reserved10(DWORD* first, DWORD* second) override
    {
        if (first)
            *first = 0;
        if (second)
            *second = 0;
        return S_OK;
    }
    HRESULT Reserved11() override { return S_OK; }
    HRESULT Reserved12() override { return S_OK; }
    HRESULT Reserved13() override { return S_OK; }
    // IAppletStatusBar
    HRESULT Reserved4() override { return S_OK; }
    HRESULT Reserved5() override { return S_OK; }
    HRESULT Reserved8() override { return S_OK; }
    HRESULT Reserved9() override { return S_OK; }
    HRESULT Reserved10() override { return S_OK; }

protected:
    // GetService of a framework with these services. They are handed out
    // without a reference: the applet asks the service for its own.
    static HRESULT Service(REFIID iid, void** out, IAppletEventSink* sink, IAppletNavigator* navigator)
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IAppletEventSink)) {
            *out = sink;
            return S_OK;
        }
        if (IsEqualIID(iid, IID_IAppletNavigator)) {
            *out = navigator;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
};

// The applet of the device library `libraryName`, made by its
// DllGetClassObject and initialised with `framework`; null when the file, its
// export, the class object or the applet's Initialise fails. The library
// stays loaded.
inline IApplet* LoadDeviceApplet(const char* libraryName, IAppletFramework* framework)
{
    HMODULE module = LoadLibraryA(libraryName);
    if (!module)
        return nullptr;
    auto get = reinterpret_cast<DllGetClassObjectProc>(GetProcAddress(module, "DllGetClassObject"));
    void* made = nullptr;
    if (!get || get(CLSID_DeviceApplet, IID_IApplet, &made) != S_OK || !made)
        return nullptr;
    auto* applet = static_cast<IApplet*>(made);
    if (applet->Initialise(framework) != S_OK) {
        applet->Release();
        return nullptr;
    }
    return applet;
}
