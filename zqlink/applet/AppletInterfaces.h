#pragma once
// The device applet's COM interfaces and the host's, with their ids. The host
// program includes this header (and AppletHost.h, header only) and nothing
// else of the library: it loads the library by name and takes the applet from
// DllGetClassObject. The page's calls that the library's pages share with
// IAppletPage are one list, AppletPageCalls.h, read here.
//
// Methods stand in slot order; a slot whose use the other side does not name
// is kept as a placeholder (ReservedN, N its slot) with a fixed answer. Texts
// cross as pointers to the owner's own NUL-ended text: the receiver copies
// what it keeps.
#include "platform/com/Com.h"

#include <cstdint>

// APPLET_EACH(m, a, b, ...) stands for m(a) m(b) ...: up to nine arguments, in
// their order.
#define APPLET_EACH(m, ...)                                                                                            \
    APPLET_EACH_PICK(__VA_ARGS__, APPLET_EACH9, APPLET_EACH8, APPLET_EACH7, APPLET_EACH6, APPLET_EACH5, APPLET_EACH4,  \
                     APPLET_EACH3, APPLET_EACH2, APPLET_EACH1, )(m, __VA_ARGS__)
#define APPLET_EACH_PICK(a1, a2, a3, a4, a5, a6, a7, a8, a9, each, ...) each
#define APPLET_EACH1(m, a) m(a)
#define APPLET_EACH2(m, a, ...) m(a) APPLET_EACH1(m, __VA_ARGS__)
#define APPLET_EACH3(m, a, ...) m(a) APPLET_EACH2(m, __VA_ARGS__)
#define APPLET_EACH4(m, a, ...) m(a) APPLET_EACH3(m, __VA_ARGS__)
#define APPLET_EACH5(m, a, ...) m(a) APPLET_EACH4(m, __VA_ARGS__)
#define APPLET_EACH6(m, a, ...) m(a) APPLET_EACH5(m, __VA_ARGS__)
#define APPLET_EACH7(m, a, ...) m(a) APPLET_EACH6(m, __VA_ARGS__)
#define APPLET_EACH8(m, a, ...) m(a) APPLET_EACH7(m, __VA_ARGS__)
#define APPLET_EACH9(m, a, ...) m(a) APPLET_EACH8(m, __VA_ARGS__)

// Placeholder slots that take nothing, by their slot numbers in slot order:
// APPLET_RESERVED_SLOTS(3, 4, 5) declares Reserved3(), Reserved4() and
// Reserved5(), each answering an HRESULT.
#define APPLET_RESERVED_SLOT(n) virtual HRESULT Reserved##n() = 0;
#define APPLET_RESERVED_SLOTS(...) APPLET_EACH(APPLET_RESERVED_SLOT, __VA_ARGS__)

// The family: 2C7B41xx-9E3D-4F6A-8B15-D04C7A2E61F9, xx telling the member.
constexpr GUID AppletFamilyId(BYTE member)
{
    return GUID{0x2C7B4100u | member, 0x9E3D, 0x4F6A, {0x8B, 0x15, 0xD0, 0x4C, 0x7A, 0x2E, 0x61, 0xF9}};
}

// Host side.
inline constexpr IID IID_IAppletFramework = AppletFamilyId(0xA0);
inline constexpr IID IID_IAppletStatusBar = AppletFamilyId(0xA1);
inline constexpr IID IID_IAppletNavigator = AppletFamilyId(0xA2);
inline constexpr IID IID_IAppletEventSink = AppletFamilyId(0xA4);
inline constexpr IID IID_IAppletSystem = AppletFamilyId(0xA5);
inline constexpr IID IID_IAppletHostComponent = AppletFamilyId(0xA6);
// Applet side.
inline constexpr IID IID_IApplet = AppletFamilyId(0xA3);
inline constexpr IID IID_IAppletNode = AppletFamilyId(0xAA);
inline constexpr IID IID_IAppletPage = AppletFamilyId(0xB0);
inline constexpr CLSID CLSID_DeviceApplet = AppletFamilyId(0xB1);
inline constexpr GUID GUID_AppletNodeId = AppletFamilyId(0xB3);
inline constexpr CLSID CLSID_AppletPage = AppletFamilyId(0xB8);
inline constexpr CLSID CLSID_MetricsPage = AppletFamilyId(0xBA);
inline constexpr GUID GUID_StoragePageId = AppletFamilyId(0xBF);
// The category of the applet's event reports.
inline constexpr GUID EventCategoryId = {0xF2E410E5u, 0x9E3D, 0x4F6A, {0x8B, 0x15, 0xD0, 0x4C, 0x7A, 0x2E, 0x61, 0xF9}};

// Tree states of a node.
enum AppletNodeState : DWORD { NodeGood = 1, NodeUnknown = 2, NodeWarning = 3, NodeFailed = 4 };

struct IAppletNode;
struct IAppletPage;

// ------------------------------------------------------------------ host side

struct IAppletSystem : IUnknown {
    APPLET_RESERVED_SLOTS(3, 4, 5, 6, 7, 8, 9)
    // The text that identifies the host (its canonical name).
    virtual HRESULT GetHostId(const char** text) = 0;
    // The system's name (its dotted address).
    virtual HRESULT GetName(const char** text) = 0;
    // The address shown in texts (its display name).
    virtual HRESULT GetAddress(const char** text) = 0;
};

struct IAppletEventSink : IUnknown {
    APPLET_RESERVED_SLOTS(3, 4, 5, 6, 7)
    // One report: texts as (pointer, length); the ids by value.
    virtual HRESULT ReportEvent(const char* date, WORD dateLength, const char* time, WORD timeLength,
                                const char* source, WORD sourceLength, GUID classId, GUID categoryId, GUID id,
                                const char* first, WORD firstLength, DWORD code, const char* second,
                                WORD secondLength, const char* third, WORD thirdLength, DWORD reserved) = 0;
    APPLET_RESERVED_SLOTS(9)
};

struct IAppletNavigator : IUnknown {
    APPLET_RESERVED_SLOTS(3, 4, 5, 6, 7)
    // Puts a node under the host system into the navigation tree; a null node
    // shows the system without controllers.
    virtual HRESULT AddNode(IAppletNode* node, IAppletSystem* system) = 0;
    APPLET_RESERVED_SLOTS(9)
    // Redraws the node from its GetState.
    virtual HRESULT UpdateNode(IAppletNode* node) = 0;
    APPLET_RESERVED_SLOTS(11, 12, 13)
};

struct IAppletStatusBar : IUnknown {
    virtual HRESULT SetStatusText(const char* text) = 0;
    APPLET_RESERVED_SLOTS(4, 5, 6, 7, 8, 9, 10, 11, 12)
};

struct IAppletHostComponent : IUnknown {};

struct IAppletFramework : IUnknown {
    // A host service by interface id (the event sink, the navigator).
    virtual HRESULT GetService(REFIID iid, void** out) = 0;
    virtual HRESULT Reserved4(void** out) = 0;
    virtual HRESULT Reserved5(void** out) = 0;
    APPLET_RESERVED_SLOTS(6, 7)
    virtual HRESULT AddSystem(IAppletSystem* system) = 0;
    virtual HRESULT RemoveSystem(IAppletSystem* system) = 0;
    virtual HRESULT Reserved10(DWORD* first, DWORD* second) = 0;
    APPLET_RESERVED_SLOTS(11, 12, 13)
};

// ---------------------------------------------------------------- applet side

// What GetFamily hands out.
struct AppletFamily {
    const char* name;
    const CLSID* classId;
};

// A node's page record: the page to open and its class word (the first field
// of the page class id).
struct AppletPageInfo {
    const char* name;
    DWORD pageClass;
    DWORD word;
    DWORD reserved[2];
};

// A page's menu as data: the host builds its menus from the records, starting
// at the first. A record opens a sub-chain of items when subChain is set; next
// is the following record of its own chain (null for the last). Records with
// an empty text carry the command ids of the host's own menus.
struct AppletMenuRecord {
    const char* text;
    const char* statusText;
    BYTE flags;
    DWORD command;
    DWORD reserved[2];
    const AppletMenuRecord* next;
    const AppletMenuRecord* subChain;
};

// A page's toolbar as data: its names and a chain of buttons.
struct AppletToolbarButton {
    const char* text;
    const char* statusText;
    DWORD command;
    DWORD words[3];
    const AppletToolbarButton* next;
};

struct AppletToolbarDescriptor {
    const char* name;
    const char* header;
    DWORD reserved[3];
    const AppletToolbarButton* buttons;
};

struct IApplet : IUnknown {
    // 0, or 1 when the request cannot be made.
    virtual HRESULT AddSystem(IAppletSystem* system) = 0;
    virtual HRESULT RemoveSystem(IAppletSystem* system) = 0;
    // 0, or 1 when the applet's session cannot start.
    virtual HRESULT Initialise(IAppletFramework* framework) = 0;
    virtual HRESULT FindChild(const char* controllerName, IAppletNode** node) = 0;
    virtual HRESULT GetDescription(const char** text) = 0;
    // 0, or 1 when either pointer is null.
    virtual HRESULT GetVersion(DWORD* mostSignificant, DWORD* leastSignificant) = 0;
    virtual HRESULT GetVendor(const char** text) = 0;
    virtual HRESULT GetFamily(const AppletFamily** family) = 0;
};

struct IAppletNode : IUnknown {
    // Opens the page of that class word on the node; 0 and the page, or an
    // error (1: no such page) and null.
    virtual HRESULT OpenPage(DWORD pageClass, std::uintptr_t data, const char* text, IAppletPage** page) = 0;
    virtual HRESULT ClosePage(IAppletPage* page) = 0;
    virtual HRESULT Reserved5(DWORD a, DWORD b, DWORD c) = 0; // answers 1
    virtual HRESULT GetPageInfo(const AppletPageInfo** info) = 0;
    virtual HRESULT GetId(GUID* id) = 0;
    // The host system, no reference added.
    virtual HRESULT GetSystem(IAppletSystem** system) = 0;
    virtual HRESULT GetState(DWORD* state) = 0;
    virtual HRESULT GetName(const char** text) = 0;
    // 0, or 1 when the controller cannot tell its name.
    virtual HRESULT GetControllerName(const char** text) = 0;
    // 0 and the node's picture, or 1 without one.
    virtual HRESULT GetBitmap(HANDLE* bitmap) = 0;
    virtual HRESULT Reserved13(BYTE* out) = 0; // writes 0, answers 0
    virtual HRESULT SetState(DWORD updateCode) = 0;
};

struct IAppletPage : IUnknown {
    virtual HRESULT Show(DWORD flag) = 0;
    virtual HRESULT Query4() = 0;
    virtual HRESULT ShowView(DWORD flag) = 0;
    virtual HRESULT IsViewOpen() = 0;
    virtual HRESULT Reserved7() = 0; // answers 0
    virtual HRESULT Reserved8() = 0; // answers 1
    virtual HRESULT SetState(DWORD updateCode) = 0;
    virtual HRESULT GetMenu(const void** table) = 0;
    virtual HRESULT ExecuteCommand(DWORD command) = 0;
#define APPLET_PAGE_CALL = 0
#include "zqlink/applet/AppletPageCalls.h"
    virtual HRESULT GetId(GUID* id) = 0;
    virtual HRESULT GetPageId(GUID* id) = 0;
    // 1 when both objects carry the same page, else 0.
    virtual HRESULT IsSamePage(IAppletPage* other) = 0;
};

// The library's exports.
extern "C" {
using DllGetClassObjectProc = HRESULT (*)(REFCLSID classId, REFIID iid, void** out);
using DllCanUnloadNowProc = HRESULT (*)();
}
