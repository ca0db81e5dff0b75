// The server side: class factories, their registry entries, the objects
// served on channels, the application lock, external locks and running objects.
#include "platform/ole/OleServer.h"
#include "platform/ole/Channel.h"

#include "platform/process/Process.h"
#include "platform/registry/RegistryTools.h"
#include "platform/ui/AfxApp.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace hd::ole {

namespace {

// Serves this process's automation objects to other programs over sockets. Each connection gets a
// Stub, kept alive by the Stubs() set, which decodes requests, calls the object and writes the
// answer. A client that started this program arrives through RegisterAll and names a class, whose
// factory makes the object; a client of a running object arrives through the listening socket of
// RegisterActiveObject and is bound to an object that exists already. Embedding stubs, external
// locks and LockServer share the count g_appLocks, and when it falls to zero without user control
// the program ends. The sets and maps of stubs, external locks and registrations have no mutex:
// they are worked on through RunOnGuiThread.
std::vector<COleObjectFactory*>& Factories()
{
    // A function-local static, so a factory that is itself a static object in another source file
    // can register whatever the initialisation order. The list is complete before that factory's
    // constructor ends, so it is also destroyed after it, and the destructor can still erase from
    // it.
    static std::vector<COleObjectFactory*> factories;
    return factories;
}

std::atomic<long> g_appLocks{0};
std::atomic<bool> g_userControl{false};
// Guards g_endHandler only; the counters above are atomic.
std::mutex g_endMutex;
std::function<void()> g_endHandler;

void EndApplication()
{
    // Copied under the lock and called outside it, so a handler may call SetAppEndHandler itself
    // without deadlocking on the mutex.
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(g_endMutex);
        handler = g_endHandler;
    }
    if (handler) {
        handler();
        return;
    }
    if (CWnd* main = AfxGetMainWnd())
        main->DestroyWindow(); // the frame ends the message loop
    else
        PostQuitMessage(0);
}

// COM promises one IUnknown pointer per object, so this pointer can serve as a map key and be
// compared with others. It carries no reference: it is valid only while the caller holds the
// object, and whoever keeps it must call AddRef, as Bind does. Null for a null object or a failed
// query.
IUnknown* Identity(IUnknown* object)
{
    IUnknown* identity = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        identity->Release(); // compared only, never kept through this pointer
    return identity;
}

class Stub;
// The owning references of the stubs. Channel callbacks and sinks hold weak ones, so erasing a
// stub here lets it go as soon as no call is using it.
std::set<std::shared_ptr<Stub>>& Stubs()
{
    static std::set<std::shared_ptr<Stub>> stubs;
    return stubs;
}

// The object's advise sink of one stub: tells the client that the object closed.
class StubSink final : public IAdviseSink {
public:
    // Starts with one reference, which belongs to the creator: Bind drops it after Advise, leaving
    // the object's own. The weak pointer lets an object keep its sink longer than the stub lives.
    explicit StubSink(std::weak_ptr<Stub> stub) : m_stub(std::move(stub)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAdviseSink)) {
            *out = static_cast<IAdviseSink*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    void OnClose() override;

private:
    std::atomic<ULONG> m_refs{1};
    std::weak_ptr<Stub> m_stub;
};

// A reference held for the length of a call, whatever the call throws.
template <class I>
class Held {
public:
    // Needed because a call may run a nested request or close the channel, and Unbind then
    // releases the stub's own reference while the object's method is still on the stack.
    explicit Held(I* object) : m_object(object) { m_object->AddRef(); }
    ~Held() { m_object->Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    I* operator->() const { return m_object; }

private:
    I* m_object;
};

// One object served on one channel.
class Stub : public std::enable_shared_from_this<Stub> {
public:
    Stub(std::shared_ptr<Channel> channel, bool embedding) : m_channel(std::move(channel)), m_embedding(embedding) {}

    // Separate from the constructor because weak_from_this needs a shared_ptr that already owns
    // the stub. The callbacks capture it weakly: the stub owns the channel, so a strong capture
    // would form a cycle that never ends.
    void Start()
    {
        std::weak_ptr<Stub> weak = weak_from_this();
        m_channel->OnRequest([weak](wire::Kind kind, std::uint32_t call, wire::Reader& data) {
            if (auto self = weak.lock())
                self->Handle(kind, call, data);
        });
        m_channel->OnClosed([weak] {
            if (auto self = weak.lock())
                self->Ended();
        });
        // Taken before any object exists, so the program stays up while it waits for the client's
        // Create request. Unbind gives it back, once.
        if (m_embedding) {
            m_holdsLock = true;
            AfxOleLockApp();
        }
    }

    // Takes the stub's own references, so the caller keeps or releases its own as before.
    // IDispatch and IOleObject are optional; a missing one stays null and the requests that need
    // it answer an error.
    void Bind(IUnknown* object)
    {
        m_unknown = Identity(object);
        if (!m_unknown)
            return;
        m_unknown->AddRef();
        if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_dispatch))))
            m_dispatch = nullptr;
        if (FAILED(object->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&m_ole))))
            m_ole = nullptr;
        // An object has one sink and a new one replaces the old, so a stub for a running object
        // does not advise: it would cut off the sink of the client that embeds the object.
        if (m_ole && m_embedding) {
            auto* sink = new StubSink(weak_from_this());
            m_advised = SUCCEEDED(m_ole->Advise(sink));
            sink->Release();
        }
    }

    IUnknown* Object() const { return m_unknown; }

    // Lets the object go and closes the channel (after the answer, when a
    // request of this channel is being served).
    void Disconnect()
    {
        // Closing now would drop the channel before the current answer is sent. Handle picks the
        // flag up when the outermost request has finished.
        if (m_serving > 0) {
            m_disconnectLater = true;
            return;
        }
        Unbind();
        m_channel->Close();
    }

    // Runs inside the object's OnClose call. The client is told at once, but releasing the object
    // waits for a later turn of the event loop; the weak pointer covers a stub that is gone by
    // then.
    void ObjectClosed()
    {
        m_channel->Notify(wire::Kind::Closed);
        // Not from inside the object's own code: the object may be on the stack.
        std::weak_ptr<Stub> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (auto self = weak.lock())
                    self->Disconnect();
            },
            Qt::QueuedConnection);
    }

private:
    // The channel has closed. After the erase the stub lives only through references such as the
    // one Handle keeps.
    void Ended()
    {
        Unbind();
        Stubs().erase(shared_from_this());
    }

    // May run twice, from Disconnect and again from Ended, and may be entered again while an
    // object is being released. Each member is therefore emptied before its pointer is used, so a
    // second pass finds nothing to do. The sink is removed while the object is still held, and the
    // application lock goes last, after the object's references.
    void Unbind()
    {
        IUnknown* unknown = std::exchange(m_unknown, nullptr);
        IDispatch* dispatch = std::exchange(m_dispatch, nullptr);
        IOleObject* ole = std::exchange(m_ole, nullptr);
        if (ole && std::exchange(m_advised, false))
            ole->Advise(nullptr);
        if (ole)
            ole->Release();
        if (dispatch)
            dispatch->Release();
        if (unknown)
            unknown->Release();
        if (std::exchange(m_holdsLock, false))
            AfxOleUnlockApp();
    }

    // Sends no answer: the closed channel is what the client notices.
    void Malformed() { m_channel->Close(); }

    void AnswerResult(std::uint32_t call, HRESULT hr)
    {
        wire::Writer out;
        out.I32(hr);
        Answer(call, out);
    }

    void Answer(std::uint32_t call, const wire::Writer& out)
    {
        // Marked before sending, so that an exception thrown later in the same request does not
        // make Handle send a second answer.
        m_unanswered.erase(call);
        m_channel->Answer(call, out);
    }

    void Handle(wire::Kind kind, std::uint32_t call, wire::Reader& data)
    {
        // Serving may close the channel and so erase this stub from Stubs(); this reference keeps
        // the members valid to the end of the function.
        const std::shared_ptr<Stub> keep = shared_from_this();
        // A depth, not a flag: an object that runs a message loop during a call can receive
        // another request on the same channel. If Close arrives inside an Invoke, the depth goes
        // from 2 to 1 and the disconnect waits until the Invoke has brought it to 0.
        ++m_serving;
        m_unanswered.insert(call);
        try {
            Serve(kind, call, data);
        } catch (...) {
            // What the object threw is its call's failure; the server goes on.
            if (m_unanswered.count(call))
                AnswerResult(call, E_UNEXPECTED);
        }
        m_unanswered.erase(call);
        if (--m_serving == 0 && std::exchange(m_disconnectLater, false))
            Disconnect();
    }

    void Serve(wire::Kind kind, std::uint32_t call, wire::Reader& data)
    {
        switch (kind) {
        case wire::Kind::Create: {
            GUID clsid;
            if (!data.Guid(clsid) || !data.AtEnd())
                return Malformed();
            // One object per channel, and only for a client that started this program. The flag is
            // set before the factory is looked up, so a failed Create cannot be tried again on
            // this channel.
            if (!m_embedding || m_created)
                return AnswerResult(call, E_UNEXPECTED);
            m_created = true;
            COleObjectFactory* factory = FindFactory(clsid);
            if (!factory)
                return AnswerResult(call, REGDB_E_CLASSNOTREG);
            IUnknown* object = nullptr;
            HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
            if (SUCCEEDED(hr)) {
                Bind(object);
                // Bind has taken its own references, so the one from CreateInstance is given back.
                object->Release();
            }
            return AnswerResult(call, hr);
        }
        case wire::Kind::Bind:
            if (!data.AtEnd())
                return Malformed();
            return AnswerResult(call, m_unknown ? S_OK : MK_E_UNAVAILABLE);
        case wire::Kind::DoVerb: {
            std::int32_t verb;
            if (!data.I32(verb) || !data.AtEnd())
                return Malformed();
            // E_NOTIMPL means that there is an object but it has no IOleObject; OLE_E_NOCONNECTION
            // means that there is no object.
            if (!m_ole)
                return AnswerResult(call, m_unknown ? E_NOTIMPL : OLE_E_NOCONNECTION);
            const Held<IOleObject> ole(m_ole);
            return AnswerResult(call, ole->DoVerb(verb));
        }
        case wire::Kind::Close: {
            std::uint32_t option;
            if (!data.U32(option) || !data.AtEnd())
                return Malformed();
            HRESULT hr = S_OK;
            // An object without IOleObject has nothing to be told, so it answers S_OK and is
            // simply disconnected.
            if (m_ole) {
                const Held<IOleObject> ole(m_ole);
                hr = ole->Close(option);
            } else if (!m_unknown) {
                hr = OLE_E_NOCONNECTION;
            }
            AnswerResult(call, hr);
            // Set after the answer and acted on by Handle. If the object's Close throws, this line
            // is not reached and the connection stays open.
            m_disconnectLater = true;
            return;
        }
        case wire::Kind::Invoke: return Invoke(call, data);
        default: return Malformed();
        }
    }

    // Reads the member, the flags, the two counts, the named ids and the arguments, calls the
    // object, then writes the answer in a fixed order: HRESULT, argument error, result, number of
    // by-reference texts, each one's index and text, and for DISP_E_EXCEPTION the code, source and
    // description. The client has to read in the same order, so a change here needs one there.
    void Invoke(std::uint32_t call, wire::Reader& data)
    {
        std::int32_t member;
        std::uint16_t flags;
        std::uint32_t count, named;
        // The counts come from the other process and are checked before they size the vectors
        // below.
        if (!data.I32(member) || !data.U16(flags) || !data.U32(count) || !data.U32(named) ||
            count > wire::kMaxArguments || named > count)
            return Malformed();
        std::vector<DISPID> namedIds(named);
        for (auto& id : namedIds)
            if (!data.I32(id))
                return Malformed();
        std::vector<VARIANT> args(count);
        std::vector<BSTR> byRefTexts(count, nullptr);
        std::vector<bool> byRef(count, false);
        // A by-reference argument owns its text through its slot in byRefTexts, which the object
        // may have replaced, so the slot is freed and not the VARIANT. Every return after this
        // point has to run this once.
        auto freeAll = [&] {
            for (std::uint32_t i = 0; i < count; ++i) {
                if (byRef[i])
                    SysFreeString(byRefTexts[i]);
                else
                    VariantClear(&args[i]);
            }
        };
        for (std::uint32_t i = 0; i < count; ++i) {
            VariantInit(&args[i]);
            bool isRef = false;
            if (!data.Variant(args[i], isRef)) {
                freeAll();
                return Malformed();
            }
            // The decoded text moves into its slot and the argument becomes a pointer to that
            // slot. The pointers stay good because byRefTexts is never resized.
            if (isRef) {
                byRef[i] = true;
                byRefTexts[i] = args[i].bstrVal;
                args[i].vt = VT_BSTR | VT_BYREF;
                args[i].pbstrVal = &byRefTexts[i];
            }
        }
        if (!data.AtEnd()) {
            freeAll();
            return Malformed();
        }
        DISPPARAMS params{count ? args.data() : nullptr, named ? namedIds.data() : nullptr, count, named};
        VARIANT result;
        VariantInit(&result);
        UINT argError = 0;
        // What the client gets when there is no IDispatch to call: one code for an object without
        // the interface, another for no object at all.
        HRESULT hr = m_unknown ? E_NOINTERFACE : OLE_E_NOCONNECTION;
        EXCEPINFO exception{};
        if (m_dispatch) {
            const Held<IDispatch> dispatch(m_dispatch); // the object lives through the call, whatever it does
            // Caught here and not left to Handle, so that the client receives the text of the
            // exception and the arguments are still freed below.
            try {
                hr = dispatch->Invoke(member, GUID_NULL, 0, flags, &params, &result, &exception, &argError);
            } catch (const std::exception& e) {
                hr = Thrown(e.what(), result, exception);
            } catch (...) {
                hr = Thrown(nullptr, result, exception);
            }
        }
        wire::Writer out;
        out.I32(hr);
        out.U32(argError);
        // A failed write may have left part of the value in the buffer, so the answer is built
        // anew with an empty result. A call that succeeded then reports DISP_E_BADVARTYPE; one
        // that failed keeps its own code, so the exception block below still matches the HRESULT
        // sent.
        if (!out.Variant(result)) {
            // A value the channel does not carry (an interface) stays here.
            wire::Writer empty;
            empty.I32(SUCCEEDED(hr) ? DISP_E_BADVARTYPE : hr);
            empty.U32(argError);
            out = empty;
            VARIANT none;
            VariantInit(&none);
            out.Variant(none);
        }
        VariantClear(&result);
        std::uint32_t refs = 0;
        for (bool r : byRef)
            refs += r ? 1 : 0;
        // With three arguments of which only the one at index 2 is by reference, this writes 1,
        // then 2 and its text.
        out.U32(refs);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!byRef[i])
                continue;
            out.U32(i);
            // Borrows the text for writing only. It must not be cleared, since freeAll frees the
            // slot; the exception texts below are borrowed in the same way from `exception`.
            VARIANT text;
            VariantInit(&text);
            text.vt = VT_BSTR;
            text.bstrVal = byRefTexts[i];
            out.Variant(text);
        }
        freeAll();
        if (hr == DISP_E_EXCEPTION) {
            out.I32(exception.scode);
            VARIANT text;
            VariantInit(&text);
            text.vt = VT_BSTR;
            text.bstrVal = exception.bstrSource;
            out.Variant(text);
            text.bstrVal = exception.bstrDescription;
            out.Variant(text);
        }
        hd::com::ClearException(&exception);
        // The 5 bytes added here count towards the frame, so with kMaxFrame at 1048576 the longest
        // answer that passes is 1048571 bytes. A longer one is replaced by a short failure in the
        // same layout. The object has done its work by then; only the answer is lost.
        if (out.Data().size() + 5 > kMaxFrame) {
            wire::Writer tooLong;
            tooLong.I32(E_OUTOFMEMORY);
            tooLong.U32(0);
            VARIANT none;
            VariantInit(&none);
            tooLong.Variant(none);
            tooLong.U32(0);
            Answer(call, tooLong);
            return;
        }
        Answer(call, out);
    }

    // An exception that left an object's Invoke: the call's exception answer.
    static HRESULT Thrown(const char* what, VARIANT& result, EXCEPINFO& exception)
    {
        // The object may have filled either of them before it threw; both are emptied so that
        // nothing leaks or mixes with the new error.
        VariantClear(&result);
        hd::com::ClearException(&exception);
        hd::com::FillException(&exception, E_UNEXPECTED, program_invocation_short_name,
                               what && *what ? what : "An unexpected error occurred.");
        return DISP_E_EXCEPTION;
    }

    std::shared_ptr<Channel> m_channel;
    const bool m_embedding;
    bool m_created = false;
    bool m_holdsLock = false;
    bool m_advised = false;
    // Depth of requests now being served on this channel.
    int m_serving = 0;
    std::set<std::uint32_t> m_unanswered; // calls being served (nested ones too)
    // Disconnect once m_serving is back at 0.
    bool m_disconnectLater = false;
    IUnknown* m_unknown = nullptr;
    IDispatch* m_dispatch = nullptr;
    IOleObject* m_ole = nullptr;
};

void StubSink::OnClose()
{
    if (auto stub = m_stub.lock())
        stub->ObjectClosed();
}

// Stored before Start, so the stub has an owner when its first callback comes. The caller binds an
// object afterwards, or leaves that to the Create request.
std::shared_ptr<Stub> NewStub(int fd, bool embedding)
{
    auto stub = std::make_shared<Stub>(Channel::Open(fd), embedding);
    Stubs().insert(stub);
    stub->Start();
    return stub;
}

bool g_channelTaken = false;

// External locks by object identity.
std::map<IUnknown*, long>& ExternalLocks()
{
    static std::map<IUnknown*, long> locks;
    return locks;
}

// Running objects of this process.
struct Registration {
    // Path and descriptor stay empty and -1 when another process already holds the class; such an
    // entry exists so that its cookie can be revoked.
    std::string path;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    IUnknown* object = nullptr;
    bool strong = false;
};

std::map<DWORD, Registration>& Registrations()
{
    static std::map<DWORD, Registration> registrations;
    return registrations;
}
DWORD g_nextCookie = 1;

// Empty when the link cannot be read, which UpdateRegistry treats as a failure.
std::string ProgramPath()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

} // namespace

// An empty function brings back the default ending.
void SetAppEndHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(g_endMutex);
    g_endHandler = std::move(handler);
}

long AppLockCount() { return g_appLocks.load(); }

COleObjectFactory* FindFactory(REFCLSID clsid)
{
    for (COleObjectFactory* f : Factories())
        if (IsEqualCLSID(f->GetClassID(), clsid))
            return f;
    return nullptr;
}

// A stub without embedding: it takes no application lock, refuses Create and sets no advise sink.
void ServeObject(int fd, IUnknown* object)
{
    hd::ui::RunOnGuiThread([fd, object] {
        auto stub = NewStub(fd, false);
        stub->Bind(object);
    });
}

} // namespace hd::ole

using namespace hd::ole;

// ---------------------------------------------------------------- application lock

void AfxOleLockApp() { ++g_appLocks; }

void AfxOleUnlockApp()
{
    // Going from 2 to 1 does nothing; going from 1 to 0 ends the program, unless the user holds
    // it.
    if (--g_appLocks > 0 || g_userControl.load())
        return;
    // Asked again when the queued call runs, because a new lock or user control may have been
    // taken in between. Queuing also lets the code that dropped the lock return before windows are
    // destroyed.
    auto end = [] {
        if (g_appLocks.load() <= 0 && !g_userControl.load())
            EndApplication();
    };
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, end, Qt::QueuedConnection);
    else
        end();
}

void AfxOleSetUserCtrl(BOOL userControl) { g_userControl = userControl != FALSE; }
BOOL AfxOleGetUserCtrl() { return g_userControl.load() ? TRUE : FALSE; }
BOOL AfxOleCanExitApp() { return g_appLocks.load() <= 0 ? TRUE : FALSE; }
BOOL AfxOleInit() { return TRUE; }

// ---------------------------------------------------------------- factories

COleObjectFactory::COleObjectFactory(REFCLSID clsid, std::function<IUnknown*()> create, BOOL multipleInstances,
                                     LPCSTR progId, LPCSTR typeName)
    : m_clsid(clsid), m_create(std::move(create)), m_multipleInstances(multipleInstances),
      m_progId(progId ? progId : ""), m_typeName(typeName ? typeName : (progId ? progId : ""))
{
    Factories().push_back(this);
}

COleObjectFactory::~COleObjectFactory()
{
    auto& all = Factories();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

IUnknown* COleObjectFactory::OnCreateObject() { return m_create ? m_create() : nullptr; }

HRESULT COleObjectFactory::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// OnCreateObject gives one reference and the query adds another; releasing the first leaves the
// caller with the only one from here. If the query fails, the same release lets the unwanted
// object go.
HRESULT COleObjectFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    IUnknown* object = OnCreateObject();
    if (!object)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

HRESULT COleObjectFactory::LockServer(BOOL lock)
{
    if (lock)
        AfxOleLockApp();
    else
        AfxOleUnlockApp();
    return S_OK;
}

// The variable is removed from the environment as soon as it is read, even when its value is then
// refused.
BOOL COleObjectFactory::RegisterAll()
{
    if (g_channelTaken)
        return TRUE;
    const char* text = std::getenv("HELMDECK_OLE_FD");
    if (!text || !*text)
        return TRUE;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    ::unsetenv("HELMDECK_OLE_FD"); // programs this one starts are not its client's
    struct stat st {};
    // Refuses text after the number (\"7x\"), the standard streams 0 to 2, and a descriptor that
    // is not an open socket.
    if (*end || fd < 3 || fd > 65535 || ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
        return FALSE;
    g_channelTaken = true;
    hd::ui::EnsureApplication();
    hd::ui::RunOnGuiThread([fd] { NewStub(static_cast<int>(fd), true); });
    return TRUE;
}

// Nothing to undo: a factory leaves the list in its destructor.
void COleObjectFactory::RevokeAll() {}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL registerClasses)
{
    BOOL ok = TRUE;
    for (COleObjectFactory* f : Factories())
        ok = (registerClasses ? f->UpdateRegistry() : f->Unregister()) && ok;
    return ok;
}

BOOL COleObjectFactory::UpdateRegistry(LPCSTR progId)
{
    using hd::registry::WriteString;
    const std::string name = progId ? progId : m_progId;
    const std::string program = ProgramPath();
    if (name.empty() || program.empty())
        return FALSE;
    const std::string clsid = StringFromGUID(m_clsid);
    const std::string key = "CLSID\\" + clsid;
    // Stops at the first write that fails; entries written before it stay. The path is quoted
    // because LocalServer32 holds a command line, where a space would otherwise split it.
    return WriteString(HKEY_CLASSES_ROOT, name, "", m_typeName) == ERROR_SUCCESS &&
           WriteString(HKEY_CLASSES_ROOT, name + "\\CLSID", "", clsid) == ERROR_SUCCESS &&
           WriteString(HKEY_CLASSES_ROOT, key, "", m_typeName) == ERROR_SUCCESS &&
           WriteString(HKEY_CLASSES_ROOT, key + "\\ProgID", "", name) == ERROR_SUCCESS &&
           WriteString(HKEY_CLASSES_ROOT, key + "\\LocalServer32", "", hd::process::QuoteArgument(program)) ==
               ERROR_SUCCESS;
}

BOOL COleObjectFactory::Unregister()
{
    // Both trees are attempted even if the first fails, and a missing key counts as removed, so a
    // second call succeeds too.
    const LONG a = hd::registry::DeleteKeyTree(HKEY_CLASSES_ROOT, "CLSID\\" + StringFromGUID(m_clsid));
    const LONG b = m_progId.empty() ? ERROR_SUCCESS : hd::registry::DeleteKeyTree(HKEY_CLASSES_ROOT, m_progId);
    return (a == ERROR_SUCCESS || a == ERROR_FILE_NOT_FOUND) && (b == ERROR_SUCCESS || b == ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------- external locks

HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL lastUnlockReleases)
{
    IUnknown* identity = Identity(object);
    if (!identity)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    hd::ui::RunOnGuiThread([&] {
        auto& locks = ExternalLocks();
        // Each lock adds one count, one reference and one application lock, and each unlock gives
        // one of each back. The map entry starts at 0, so two locks make 2 and the second unlock
        // is the last.
        if (lock) {
            ++locks[identity];
            identity->AddRef();
            AfxOleLockApp();
            return;
        }
        auto it = locks.find(identity);
        if (it == locks.end()) {
            hr = S_OK; // nothing held: nothing to let go
            return;
        }
        const bool last = --it->second == 0;
        if (last) {
            locks.erase(it);
            if (lastUnlockReleases) {
                // Collected first, because disconnecting may erase stubs from the set being
                // walked.
                std::vector<std::shared_ptr<Stub>> bound;
                for (const auto& stub : Stubs())
                    if (stub->Object() == identity)
                        bound.push_back(stub);
                for (const auto& stub : bound)
                    stub->Disconnect();
            }
        }
        // Released after the disconnects, so the object outlives the stubs' references to it.
        identity->Release();
        AfxOleUnlockApp();
    });
    return hr;
}

// ---------------------------------------------------------------- running objects

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie)
{
    if (!object || !cookie)
        return E_INVALIDARG;
    *cookie = 0;
    IUnknown* identity = Identity(object);
    const std::string path = RunningObjectPath(clsid).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero has to fit as well: with the 108 bytes of sun_path on Linux, a path of
    // 107 characters passes and one of 108 does not.
    if (path.size() >= sizeof address.sun_path)
        return E_FAIL;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);

    // Non-blocking, because the accept loop below runs until no client is waiting and would
    // otherwise hang the user-interface thread.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Taken: by a living process (which keeps it), or left by a dead one.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket file outlives its process, but a connection succeeds only while someone
        // listens. That tells a live owner from a leftover file, which is then unlinked and bound
        // again.
        const bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (alive) {
            ::close(fd);
            fd = -1;
            // A success code: the caller still gets a cookie, while clients go on reaching the
            // process that registered first.
            hr = MK_S_MONIKERALREADYREGISTERED;
        } else {
            ::unlink(path.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                return E_FAIL;
            }
        }
    }
    if (fd >= 0 && ::listen(fd, 16) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return E_FAIL;
    }
    const DWORD id = g_nextCookie++;
    hd::ui::EnsureApplication();
    hd::ui::RunOnGuiThread([&] {
        Registration r;
        r.path = fd >= 0 ? path : std::string();
        r.fd = fd;
        r.object = identity;
        // A weak registration holds no reference, so its owner has to revoke it before the object
        // goes away.
        r.strong = !(flags & ACTIVEOBJECT_WEAK);
        if (r.strong)
            identity->AddRef();
        if (fd >= 0) {
            r.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
            QObject::connect(r.notifier, &QSocketNotifier::activated, r.notifier, [id] {
                // Looked up by cookie each time, so an activation that arrives after the revoke
                // finds nothing and returns.
                auto it = Registrations().find(id);
                if (it == Registrations().end())
                    return;
                for (;;) {
                    const int client = ::accept4(it->second.fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client < 0)
                        break;
                    auto stub = NewStub(client, false);
                    stub->Bind(it->second.object);
                }
            });
        }
        Registrations()[id] = r;
    });
    *cookie = id;
    return hr;
}

HRESULT RevokeActiveObject(DWORD cookie, void*)
{
    HRESULT hr = E_INVALIDARG;
    hd::ui::RunOnGuiThread([&] {
        auto it = Registrations().find(cookie);
        if (it == Registrations().end())
            return;
        // Copied and erased before anything is released, so code that runs when the object goes
        // finds the entry already removed. A second revoke of the same cookie answers
        // E_INVALIDARG.
        Registration r = it->second;
        Registrations().erase(it);
        if (r.notifier) {
            r.notifier->setEnabled(false);
            // Deleted later, since the revoke may come from within the notifier's own signal.
            r.notifier->deleteLater();
        }
        // The file goes before the descriptor closes. The other way round, another process could
        // find the socket dead and put its own in place, and the unlink would then remove that
        // one.
        if (r.fd >= 0) {
            ::unlink(r.path.c_str());
            ::close(r.fd);
        }
        if (r.strong)
            r.object->Release();
        hr = S_OK;
    });
    return hr;
}
