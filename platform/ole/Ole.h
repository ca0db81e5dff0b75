#pragma once
// Local OLE servers and automation between programs.
//
// A class is registered in HKEY_CLASSES_ROOT: "<ProgId>\CLSID" holds the
// class id, "CLSID\{...}\LocalServer32" the server's command line. Creating an
// object starts that program with "-Embedding" and one end of a socket pair,
// whose descriptor the server finds in HELMDECK_OLE_FD; one process serves one
// object. The client holds a proxy that answers IDispatch and IOleObject; the
// server's objects are made by class factories (COleObjectFactory) and called
// on the server's user-interface thread.
//
// Calls: a client waits for the answer up to 120 s of the process clock (on
// the user-interface thread in a nested message loop, so that calls to its own
// objects and its windows are served meanwhile); a channel that closes fails
// every call on it with RPC_E_DISCONNECTED, and the client's advise sink hears
// OnClose once, whether the server closed the object or ended. A request or
// answer is at most 1 MiB; a malformed one closes its channel.
//
// Running objects: a server enters an object for its class under run/ole/ in
// the data root (one socket per class); another process binds to it with
// GetActiveObject until it is revoked or its process ends.
#include "platform/com/Dispatch.h"

#include <memory>
#include <string>

constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);
constexpr HRESULT RPC_E_CALL_CANCELED = static_cast<HRESULT>(0x80010002u);
constexpr HRESULT RPC_E_INVALID_DATA = static_cast<HRESULT>(0x8001000Fu);
constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3u);
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = static_cast<HRESULT>(0x000401E7u);
constexpr HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004u);

using CLSCTX = DWORD;
constexpr CLSCTX CLSCTX_INPROC_SERVER = 0x1;
constexpr CLSCTX CLSCTX_LOCAL_SERVER = 0x4;
constexpr CLSCTX CLSCTX_SERVER = 0x15;
constexpr CLSCTX CLSCTX_ALL = 0x17;

// Verbs of DoVerb.
constexpr LONG OLEIVERB_PRIMARY = 0;
constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_OPEN = -2;
constexpr LONG OLEIVERB_HIDE = -3;

// Save options of Close.
constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

// Flags of RegisterActiveObject.
constexpr DWORD ACTIVEOBJECT_STRONG = 0;
constexpr DWORD ACTIVEOBJECT_WEAK = 1;

// Our own ids of the two interfaces below (the system's platform family).
inline constexpr IID IID_IOleObject = {0x4D7E2A10, 0x6C1B, 0x4F3A, {0x9E, 0x52, 0x1A, 0x33, 0x70, 0xC4, 0x8B, 0x01}};
inline constexpr IID IID_IAdviseSink = {0x4D7E2A11, 0x6C1B, 0x4F3A, {0x9E, 0x52, 0x1A, 0x33, 0x70, 0xC4, 0x8B, 0x01}};

// Told when the object closes (its server closed it, or the server ended).
struct IAdviseSink : IUnknown {
    virtual void OnClose() = 0;
};

// What a client does with an embedded object besides automation. A server
// object answers it to be shown and closed; the layer's proxy answers it for
// the object in the server.
struct IOleObject : IUnknown {
    virtual HRESULT DoVerb(LONG verb) = 0;
    virtual HRESULT Close(DWORD saveOption) = 0;
    // One sink per object: a new one replaces the old; null removes it.
    virtual HRESULT Advise(IAdviseSink* sink) = 0;
};

// HKCR "<ProgId>\CLSID". REGDB_E_CLASSNOTREG when the ProgId is not
// registered, CO_E_CLASSSTRING when its class id is malformed.
HRESULT CLSIDFromProgID(LPCSTR progId, CLSID* clsid);
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);

// Creates an object of a local server (CLSCTX_LOCAL_SERVER in the context;
// no aggregation) and answers the interface asked for from its proxy:
// REGDB_E_CLASSNOTREG without "LocalServer32", CO_E_SERVER_EXEC_FAILURE when
// the program cannot be started or ends before it answers, the server's own
// error when its factory refuses.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, CLSCTX context, REFIID iid, void** out);

// Running objects.
HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie);
HRESULT RevokeActiveObject(DWORD cookie, void* reserved);
// MK_E_UNAVAILABLE when no living process has an object of the class entered.
HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** out);

// An external lock keeps the server alive for the object's clients: locking
// takes an application lock, unlocking lets it go (with lastUnlockReleases,
// the last unlock also closes the object's connections).
HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL lastUnlockReleases);

// The application lock of a server: objects take it while they live, so the
// program ends (its main window closes, or its message loop ends) when the last
// one lets go, unless the user holds it (started it by hand, or took over its
// window).
void AfxOleLockApp();
void AfxOleUnlockApp();
void AfxOleSetUserCtrl(BOOL userControl);
BOOL AfxOleGetUserCtrl();
// TRUE when no object and no external lock holds the application.
BOOL AfxOleCanExitApp();
// Nothing to initialise here; answers TRUE (the program's shape keeps the call).
BOOL AfxOleInit();

namespace hd::ole {

// The longest request or answer on a channel.
constexpr std::size_t kMaxFrame = 1u << 20;
// How long a client waits for an answer, in ms of the process clock.
constexpr std::uint64_t kCallTimeoutMs = 120000;

// The process that serves a proxy, as a new handle the caller closes; null
// when `object` is not a proxy.
HANDLE ServerProcess(IUnknown* object);

// The number of applications locks now held in this process.
long AppLockCount();

} // namespace hd::ole
