// The layer's probe server, class "Helmdeck.OleProbe":
//   probe_server -Regserver | -Unregserver   writes or removes its registry entries
//   probe_server -Embedding                  serves one object to the client that started it
//   probe_server -DyingClient FILE           creates an object, writes its server's pid to
//                                            FILE and dies without letting it go
// Its object's members (DISPIDs):
//   1 Add(long, long) -> long          2 Not(BOOL) -> BOOL
//   3 Echo(BSTR) -> BSTR               4 Append(BSTR*, BSTR) -> long, the new length
//   5 Nothing()                        6 Pid() -> long
//   7 CloseSelf(): the object closes as if its user closed it
//   8 WaitForSignal(long ms) -> BOOL: a nested loop until Signal or ms pass
//   9 Signal()                         10 Register() -> HRESULT, a weak running-object entry
//   11 Revoke() -> HRESULT             12 Lock(BOOL) -> HRESULT, an external lock
//   13 LastVerb() -> long
//   14 Fail(BSTR): throws the text from its member's handler
//   15 FailRaw(BSTR): throws the text from the object's own Invoke
// DoVerb(99) throws.
#include "platform/ole/tests/support/ProbeServer.h"

#include "platform/ui/AfxApp.h"
#include "platform/win32/Clock.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <cstring>
#include <unistd.h>

namespace {

// The factory, the running-object entry and the dying client all use this one id, so a change here
// reaches the three together.
constexpr CLSID CLSID_OleProbe = {0x4D7E2A20, 0x6C1B, 0x4F3A, {0x9E, 0x52, 0x1A, 0x33, 0x70, 0xC4, 0x8B, 0x01}};

VARIANT Long(LONG v) { return hd::com::VariantI4(v); }

// An automation object whose members are a table of handlers: an entry gives the name, the DISPID
// and the argument types, and its handler reads a[0], a[1] in the order of those types. Handlers
// that need the object's state capture this.
class ProbeObject : public oleprobe::ClosableObject {
public:
    ProbeObject()
    {
        using Args = std::vector<const VARIANT*>;
        Add({"Add", 1, {VT_I4, VT_I4}, [](const Args& a, VARIANT* r) {
                 *r = Long(a[0]->lVal + a[1]->lVal);
                 return S_OK;
             }});
        // VARIANT_TRUE is -1, not 1, so the argument is compared with VARIANT_FALSE and the answer
        // is built anew: -1 gives VARIANT_FALSE, 0 gives VARIANT_TRUE.
        Add({"Not", 2, {VT_BOOL}, [](const Args& a, VARIANT* r) {
                 *r = hd::com::VariantBool(a[0]->boolVal == VARIANT_FALSE);
                 return S_OK;
             }});
        Add({"Echo", 3, {VT_BSTR}, [](const Args& a, VARIANT* r) {
                 r->vt = VT_BSTR;
                 // The result is a string of its own, because caller and argument each free
                 // theirs. Taking the length from SysStringLen keeps text behind an embedded null
                 // character.
                 r->bstrVal = SysAllocStringLen(a[0]->bstrVal, SysStringLen(a[0]->bstrVal));
                 return S_OK;
             }});
        Add({"Append", 4, {VT_BSTR | VT_BYREF, VT_BSTR}, [](const Args& a, VARIANT* r) {
                 BSTR* target = a[0]->pbstrVal;
                 // A null BSTR counts as an empty string, hence the u"" in its place. The joined
                 // text is built in a separate buffer first, since the reallocation below replaces
                 // the string it was read from: "ab" and "cde" leave "abcde" in the caller's
                 // variable and answer 5.
                 std::u16string text(*target ? *target : u"", SysStringLen(*target));
                 text.append(a[1]->bstrVal ? a[1]->bstrVal : u"", SysStringLen(a[1]->bstrVal));
                 SysReAllocStringLen(target, text.data(), static_cast<UINT>(text.size()));
                 *r = Long(static_cast<LONG>(text.size()));
                 return S_OK;
             }});
        Add({"Nothing", 5, {}, nullptr});
        Add({"Pid", 6, {}, [](const Args&, VARIANT* r) {
                 *r = Long(static_cast<LONG>(::getpid()));
                 return S_OK;
             }});
        Add({"CloseSelf", 7, {}, [this](const Args&, VARIANT*) {
                 // Only queues the close, so this call can return to the client before the object
                 // tells its sink and lets go.
                 CloseLater();
                 return S_OK;
             }});
        Add({"WaitForSignal", 8, {VT_I4}, [this](const Args& a, VARIANT* r) {
                 // Cleared on entry, so a Signal from before this call does not end the wait.
                 m_signalled = false;
                 const std::uint64_t end = hd::win32::ClockNow() + static_cast<std::uint64_t>(a[0]->lVal);
                 // Each turn runs the event loop for a short while, which is how a Signal call can
                 // get in and set the flag while this call is still on the stack.
                 while (!m_signalled && hd::win32::ClockNow() < end)
                     hd::ui::ProcessEvents(10);
                 *r = hd::com::VariantBool(m_signalled);
                 return S_OK;
             }});
        Add({"Signal", 9, {}, [this](const Args&, VARIANT*) {
                 m_signalled = true;
                 return S_OK;
             }});
        // The weak entry holds no reference to the object, so the object has to take it back
        // itself, in Closing or in its destructor. The HRESULT travels as the member's result
        // while the call itself succeeds.
        Add({"Register", 10, {}, [this](const Args&, VARIANT* r) {
                 *r = Long(RegisterActiveObject(static_cast<IDispatch*>(this), CLSID_OleProbe, ACTIVEOBJECT_WEAK,
                                                &m_cookie));
                 return S_OK;
             }});
        // The cookie is zeroed as it is handed over, so neither Closing nor the destructor revokes
        // the same entry again.
        Add({"Revoke", 11, {}, [this](const Args&, VARIANT* r) {
                 *r = Long(RevokeActiveObject(std::exchange(m_cookie, 0), nullptr));
                 return S_OK;
             }});
        // The last TRUE lets the final unlock release the object's remaining outside connections.
        Add({"Lock", 12, {VT_BOOL}, [this](const Args& a, VARIANT* r) {
                 *r = Long(CoLockObjectExternal(static_cast<IDispatch*>(this), a[0]->boolVal != VARIANT_FALSE, TRUE));
                 return S_OK;
             }});
        Add({"LastVerb", 13, {}, [this](const Args&, VARIANT* r) {
                 *r = Long(m_lastVerb);
                 return S_OK;
             }});
        // The return type is spelled out because the body only throws: without it the lambda would
        // return void and not fit the table.
        Add({"Fail", 14, {VT_BSTR}, [](const Args& a, VARIANT*) -> HRESULT {
                 throw std::runtime_error(hd::com::Utf8FromBstr(a[0]->bstrVal));
             }});
    }

    HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) override
    {
        // Member 15 is not in the table. It throws before DispatchTable::Invoke is entered, so the
        // exception leaves the object's own method, unlike the one from member 14; a call with
        // other arguments goes on to the table.
        if (member == 15 && params && params->cArgs == 1 && params->rgvarg[0].vt == VT_BSTR)
            throw std::runtime_error(hd::com::Utf8FromBstr(params->rgvarg[0].bstrVal));
        return DispatchTable::Invoke(member, iid, locale, flags, params, result, exception, argError);
    }

    HRESULT DoVerb(LONG verb) override
    {
        // Throws before the verb is stored, so LastVerb still gives the one before.
        if (verb == 99)
            throw std::logic_error("no such verb");
        m_lastVerb = verb;
        return S_OK;
    }

protected:
    // Covers an object that is let go without Close, for which Closing never ran.
    ~ProbeObject() override
    {
        if (m_cookie)
            RevokeActiveObject(m_cookie, nullptr);
    }

    // Close calls this before it tells the sink, so a client that hears of the close no longer
    // finds the object's entry.
    void Closing() override
    {
        if (m_cookie)
            RevokeActiveObject(std::exchange(m_cookie, 0), nullptr);
    }

private:
    bool m_signalled = false;
    // What LastVerb answers until a first DoVerb succeeds.
    LONG m_lastVerb = 12345;
    // The running-object entry's cookie; 0 means there is none to revoke.
    DWORD m_cookie = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Made before the switch is looked at, since the registry and serving calls below work on the
    // factories that exist. The cast goes through IDispatch because the object also inherits
    // IUnknown by way of IOleObject, and a direct cast would be ambiguous.
    static COleObjectFactory factory(
        CLSID_OleProbe, [] { return static_cast<IUnknown*>(static_cast<IDispatch*>(new ProbeObject)); }, FALSE,
        "Helmdeck.OleProbe", "Helmdeck OLE Probe");
    const char* mode = oleprobe::Mode(argc, argv);
    if (!strcasecmp(mode, "Unregserver"))
        return COleObjectFactory::UpdateRegistryAll(FALSE) ? 0 : 1;
    // Without a FILE argument this falls through to Serve, which answers 2.
    if (!strcasecmp(mode, "DyingClient") && argc > 2) {
        hd::ui::EnsureApplication();
        IDispatch* object = nullptr;
        if (FAILED(CoCreateInstance(CLSID_OleProbe, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                    reinterpret_cast<void**>(&object))))
            return 4;
        VARIANT pid;
        VariantInit(&pid);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // Asks the object for member 6, so the number is the server's pid and not this process's.
        object->Invoke(6, GUID_NULL, 0, DISPATCH_METHOD, &none, &pid, nullptr, nullptr);
        if (FILE* out = std::fopen(argv[2], "w")) {
            std::fprintf(out, "%d\n", static_cast<int>(pid.lVal));
            // Closing the file writes its buffer out. SIGKILL runs no exit code, so an unflushed
            // pid would be lost, and the object's reference is likewise never released.
            std::fclose(out);
        }
        ::kill(::getpid(), SIGKILL);
    }
    return oleprobe::Serve(mode);
}
