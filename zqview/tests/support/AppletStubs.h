#pragma once
// A page and a node of the applet for the host's tests that attach them to a
// view by hand: each call answers as a page or node with nothing to show (a
// command enabled and kept as it is, no page to open, no names). A test's own
// page or node overrides the calls it records or answers otherwise.
#include "zqlink/applet/AppletInterfaces.h"

#include <cstdint>

namespace zqviewtest {

class StubPage : public IAppletPage {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT Show(DWORD) override { return S_OK; }
    HRESULT Query4() override { return S_OK; }
    HRESULT ShowView(DWORD) override { return S_OK; }
    HRESULT IsViewOpen() override { return 1; }
    HRESULT Reserved7() override { return 0; }
    HRESULT Reserved8() override { return 1; }
    HRESULT SetState(DWORD) override { return S_OK; }
    HRESULT GetMenu(const void**) override { return S_OK; }
    HRESULT ExecuteCommand(DWORD) override { return S_OK; }
    HRESULT GetMenuText(const char**) override { return S_OK; }
    HRESULT GetCommandState(DWORD, DWORD* state, char*, std::uint64_t, LONG* newCode) override
    {
        *state = 1;
        *newCode = -1;
        return S_OK;
    }
    HRESULT GetToolbar(const void**) override { return S_OK; }
    HRESULT ToolbarCommand(DWORD) override { return S_OK; }
    HRESULT ToolbarCommandState(DWORD, DWORD*) override { return S_OK; }
    HRESULT GetBitmap(DWORD, HANDLE*) override { return 1; }
    HRESULT GetId(GUID*) override { return S_OK; }
    HRESULT GetPageId(GUID*) override { return S_OK; }
    HRESULT IsSamePage(IAppletPage*) override { return 0; }

    ULONG refs = 1;
};

// A node that lives on the test's stack: its count of references never
// reaches zero.
class StubNode : public IAppletNode {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OpenPage(DWORD, std::uintptr_t, const char*, IAppletPage**) override { return 1; }
    HRESULT ClosePage(IAppletPage*) override { return S_OK; }
    HRESULT Reserved5(DWORD, DWORD, DWORD) override { return 1; }
    HRESULT GetPageInfo(const AppletPageInfo**) override { return 1; }
    HRESULT GetId(GUID*) override { return S_OK; }
    HRESULT GetSystem(IAppletSystem**) override { return 1; }
    HRESULT GetState(DWORD*) override { return S_OK; }
    HRESULT GetName(const char**) override { return 1; }
    HRESULT GetControllerName(const char**) override { return 1; }
    HRESULT GetBitmap(HANDLE*) override { return 1; }
    HRESULT Reserved13(BYTE*) override { return 0; }
    HRESULT SetState(DWORD) override { return S_OK; }
};

} // namespace zqviewtest
