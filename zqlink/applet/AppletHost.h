#pragma once
// What every host of the device applet answers alike, header only: the fixed
// answers of the host side's placeholder slots, the framework's services and
// the applet made from the device library by name. The applet host program
// and the tests' stand-in for it build their objects on these.
#include "platform/com/Library.h"
#include "zqlink/applet/AppletInterfaces.h"

// The placeholder slots that take nothing, each answering S_OK, by their slot
// numbers: APPLET_RESERVED_ANSWERS(3, 4) answers Reserved3() and Reserved4().
#define APPLET_RESERVED_ANSWER(n) HRESULT Reserved##n() override { return S_OK; }
#define APPLET_RESERVED_ANSWERS(...) APPLET_EACH(APPLET_RESERVED_ANSWER, __VA_ARGS__)

struct AppletSystemSlots : IAppletSystem {
    APPLET_RESERVED_ANSWERS(3, 4, 5, 6, 7, 8, 9)
};

struct AppletEventSinkSlots : IAppletEventSink, IAppletHostComponent {
    APPLET_RESERVED_ANSWERS(3, 4, 5, 6, 7, 9)
};

struct AppletNavigatorSlots : IAppletNavigator, IAppletHostComponent {
    APPLET_RESERVED_ANSWERS(3, 4, 5, 6, 7, 9, 11, 12, 13)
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
    APPLET_RESERVED_ANSWERS(6, 7)
    HRESULT Reserved10(DWORD* first, DWORD* second) override
    {
        if (first)
            *first = 0;
        if (second)
            *second = 0;
        return S_OK;
    }
    APPLET_RESERVED_ANSWERS(11, 12, 13)
    // IAppletStatusBar (its 6, 7, 11 and 12 are answered above)
    APPLET_RESERVED_ANSWERS(4, 5, 8, 9, 10)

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
