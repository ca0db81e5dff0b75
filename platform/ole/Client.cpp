// The client side: class ids from ProgIds, starting local servers, and the
// proxy through which a client calls the object in its server.
#include "platform/ole/Channel.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/process/Process.h"
#include "platform/registry/RegistryTools.h"
#include "platform/win32/Handle.h"

#include <cstring>
#include <utility>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

extern char** environ;

namespace hd::ole {

namespace {

// The proxy of one object in another process.
class Proxy final : public IDispatch, public IOleObject {
public:
    // The proxy starts with one reference, its creator's. CoCreateInstance trades it for the
    // interface asked for; GetActiveObject hands it straight to the caller.
    Proxy(std::shared_ptr<Channel> channel, std::shared_ptr<hd::win32::KernelObject> process)
        : m_channel(std::move(channel)), m_process(std::move(process)), m_sink(std::make_shared<SinkBox>())
    {
        // The box outlives the proxy as long as the channel may still report.
        std::shared_ptr<SinkBox> box = m_sink;
        // The closing notice and the end of the channel both lead to Closed, which reports only
        // the first of them.
        m_channel->OnNotice([box](wire::Kind) { box->Closed(); });
        m_channel->OnClosed([box] { box->Closed(); });
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // Both bases bring an IUnknown of their own. IUnknown is answered with the IDispatch side
        // each time, because COM compares these pointers to tell whether two interfaces belong to
        // one object.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch))
            *out = static_cast<IDispatch*>(this);
        else if (IsEqualIID(iid, IID_IOleObject))
            *out = static_cast<IOleObject*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) {
            // The server sees its client go and lets the object go.
            m_channel->Close();
            // Handlers kept by the channel may hold the box for longer than the proxy lives, so
            // the client's sink is released now and not left to the box's destructor.
            m_sink->Set(nullptr);
            delete this;
        }
        return left;
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, void** typeInfo) override
    {
        if (typeInfo)
            *typeInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override
    {
        // Members are called by their DISPIDs only.
        for (UINT i = 0; ids && i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }

    // Sends the member, flags, counts, named ids and arguments, in the order of rgvarg, and waits
    // for the answer. That holds the object's result code, the index of a failed argument, the
    // returned value, the changed by-reference texts and, for DISP_E_EXCEPTION, the details. A
    // failure of the channel returns the code from Call; otherwise the object's own code is
    // returned.
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   UINT* argError) override
    {
        // Takes the place of null params, so the code below can read the counts without testing
        // the pointer again.
        static DISPPARAMS none = {nullptr, nullptr, 0, 0};
        if (!params)
            params = &none;
        // Named arguments are counted within cArgs: a property put with one value has 1 in both
        // counts. More named than total arguments therefore makes no sense.
        if ((params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs) ||
            params->cNamedArgs > params->cArgs)
            return E_INVALIDARG;
        if (params->cArgs > wire::kMaxArguments)
            return DISP_E_BADPARAMCOUNT;
        wire::Writer data;
        data.I32(member);
        data.U16(flags);
        data.U32(params->cArgs);
        data.U32(params->cNamedArgs);
        for (UINT i = 0; i < params->cNamedArgs; ++i)
            data.I32(params->rgdispidNamedArgs[i]);
        for (UINT i = 0; i < params->cArgs; ++i) {
            // The index reported is the one in rgvarg, where the last argument of the call comes
            // first.
            if (!data.Variant(params->rgvarg[i])) {
                if (argError)
                    *argError = i;
                return DISP_E_BADVARTYPE;
            }
        }
        // The 5 bytes are the kind and call number that MakeFrame puts before the data. Readable
        // refuses a body over kMaxFrame and closes the channel, so a call that is too large fails
        // here and leaves the channel usable.
        if (data.Data().size() + 5 > kMaxFrame)
            return E_INVALIDARG;
        std::string answer;
        HRESULT hr = m_channel->Call(wire::Kind::Invoke, data, answer);
        if (FAILED(hr))
            return hr;
        wire::Reader reader(answer);
        std::int32_t callResult;
        std::uint32_t failedArg, byRefCount;
        VARIANT value;
        bool byRef;
        // The returned value may not be a reference, and no more texts can come back than
        // arguments went out. An answer that breaks the layout ends the channel, as nothing after
        // it could be relied on.
        if (!reader.I32(callResult) || !reader.U32(failedArg) || !reader.Variant(value, byRef) || byRef ||
            !reader.U32(byRefCount) || byRefCount > params->cArgs) {
            m_channel->Close();
            return RPC_E_INVALID_DATA;
        }
        // The by-reference texts come back as the server left them.
        for (std::uint32_t i = 0; i < byRefCount; ++i) {
            std::uint32_t index;
            VARIANT text;
            bool ignored;
            // A text is taken only for an argument that the caller passed as a BSTR by reference,
            // so an answer cannot overwrite an argument of another type or an index outside the
            // array.
            if (!reader.U32(index) || !reader.Variant(text, ignored) || index >= params->cArgs ||
                params->rgvarg[index].vt != (VT_BSTR | VT_BYREF) || text.vt != VT_BSTR) {
                VariantClear(&text);
                VariantClear(&value);
                m_channel->Close();
                return RPC_E_INVALID_DATA;
            }
            // The caller's old string is freed and the new one becomes the caller's. Where the
            // caller gave a null address there is nowhere to put the text, so it is freed.
            if (BSTR* target = params->rgvarg[index].pbstrVal) {
                SysFreeString(*target);
                *target = text.bstrVal;
            } else {
                VariantClear(&text);
            }
        }
        if (callResult == DISP_E_EXCEPTION) {
            // What the object threw, as the server told it.
            std::int32_t scode = E_FAIL;
            VARIANT source, description;
            bool ignored;
            // Both are set to empty first because the reads below stop at the first failure, while
            // the clearing at the end runs in either case.
            VariantInit(&source);
            VariantInit(&description);
            if (reader.I32(scode) && reader.Variant(source, ignored) && reader.Variant(description, ignored) &&
                source.vt == VT_BSTR && description.vt == VT_BSTR) {
                if (exception) {
                    *exception = EXCEPINFO{};
                    exception->scode = scode;
                    // The strings pass to the caller's EXCEPINFO. Marking both variants empty
                    // keeps the clearing below from touching them.
                    exception->bstrSource = std::exchange(source.bstrVal, nullptr);
                    exception->bstrDescription = std::exchange(description.bstrVal, nullptr);
                    source.vt = description.vt = VT_EMPTY;
                }
            } else if (exception) {
                // Details that cannot be read do not hide the exception: the caller gets E_FAIL
                // with empty texts, and DISP_E_EXCEPTION is still returned.
                hd::com::FillException(exception, E_FAIL, "", "");
            }
            VariantClear(&source);
            VariantClear(&description);
        }
        if (argError && (callResult == DISP_E_TYPEMISMATCH || callResult == DISP_E_PARAMNOTFOUND ||
                         callResult == DISP_E_OVERFLOW))
            *argError = failedArg;
        // The value belongs to the caller from here on; if no result was wanted, it is freed
        // instead.
        if (result)
            *result = value;
        else
            VariantClear(&value);
        return callResult;
    }

    HRESULT DoVerb(LONG verb) override
    {
        wire::Writer data;
        data.I32(verb);
        return Simple(wire::Kind::DoVerb, data);
    }
    // Closes the object, not the proxy: after a readable answer the channel stays open, and the
    // client still owes its Release.
    HRESULT Close(DWORD saveOption) override
    {
        wire::Writer data;
        data.U32(saveOption);
        return Simple(wire::Kind::Close, data);
    }
    // One sink is held at a time. A new one replaces the old, and null takes it away.
    HRESULT Advise(IAdviseSink* sink) override
    {
        m_sink->Set(sink);
        return S_OK;
    }

    // Null for a proxy from GetActiveObject, which starts no process.
    std::shared_ptr<hd::win32::KernelObject> Process() const { return m_process; }
    std::shared_ptr<Channel> ChannelOf() const { return m_channel; }

private:
    // The client's sink, told once that the object closed.
    struct SinkBox {
        std::mutex mutex;
        IAdviseSink* sink = nullptr;
        bool closed = false;
        // The new sink gains its reference before the old one loses its own, so setting the same
        // sink again takes a count of 1 to 2 and back, never to 0. The old one is released outside
        // the lock, because its Release may run client code that comes back to Advise, and the
        // mutex is not recursive.
        void Set(IAdviseSink* s)
        {
            IAdviseSink* old;
            {
                std::lock_guard<std::mutex> lock(mutex);
                old = sink;
                sink = s;
                if (s)
                    s->AddRef();
            }
            if (old)
                old->Release();
        }
        void Closed()
        {
            IAdviseSink* s;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (closed)
                    return;
                // Set under the lock, so that of two reports arriving together only one goes on to
                // the sink.
                closed = true;
                s = sink;
                if (s)
                    s->AddRef();
            }
            if (s) {
                // Called without the lock, so the sink may call Advise from OnClose. The extra
                // reference keeps it alive even if it removes itself there.
                s->OnClose();
                s->Release();
            }
        }
        ~SinkBox()
        {
            if (sink)
                sink->Release();
        }
    };

    // Shared by requests whose answer is a single result code. A failed channel gives the code
    // from Call, a readable answer the object's own.
    HRESULT Simple(wire::Kind kind, const wire::Writer& data)
    {
        std::string answer;
        HRESULT hr = m_channel->Call(kind, data, answer);
        if (FAILED(hr))
            return hr;
        wire::Reader reader(answer);
        std::int32_t result;
        if (!reader.I32(result)) {
            m_channel->Close();
            return RPC_E_INVALID_DATA;
        }
        return result;
    }

    // Private, so a proxy can be neither put on the stack nor deleted from outside; Release is the
    // way it ends.
    ~Proxy() = default;

    std::atomic<ULONG> m_refs{1};
    std::shared_ptr<Channel> m_channel;
    std::shared_ptr<hd::win32::KernelObject> m_process;
    std::shared_ptr<SinkBox> m_sink;
};

// Reads the result code at the start of an answer to Create or Bind. An answer too short for one
// becomes a failure code, so both callers close the channel.
HRESULT Hresult(const std::string& answer)
{
    wire::Reader reader(answer);
    std::int32_t hr;
    return reader.I32(hr) ? hr : RPC_E_INVALID_DATA;
}

} // namespace

std::filesystem::path RunningObjectPath(REFCLSID clsid)
{
    return hd::DataPath("run/ole") / StringFromGUID(clsid);
}

// Gives a handle to the server's process, or null if the object is null, is not one of these
// proxies, or has no process recorded.
HANDLE ServerProcess(IUnknown* object)
{
    IOleObject* ole = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole))))
        return nullptr;
    // Other objects may offer IOleObject too; the cast tells them from a proxy.
    auto* proxy = dynamic_cast<Proxy*>(ole);
    HANDLE handle = proxy && proxy->Process() ? hd::win32::MakeHandle(proxy->Process()) : nullptr;
    ole->Release();
    return handle;
}

} // namespace hd::ole

using hd::ole::Channel;
namespace wire = hd::ole::wire;

HRESULT CLSIDFromProgID(LPCSTR progId, CLSID* clsid)
{
    if (!progId || !clsid)
        return E_INVALIDARG;
    // An empty name would otherwise read the key "\CLSID", which names no class. A name such as
    // "App.Doc" reads "App.Doc\CLSID".
    if (!*progId)
        return REGDB_E_CLASSNOTREG;
    const auto text = hd::registry::ReadString(HKEY_CLASSES_ROOT, std::string(progId) + "\\CLSID", "");
    if (!text)
        return REGDB_E_CLASSNOTREG;
    return CLSIDFromString(text->c_str(), clsid);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid)
{
    // Tested here because the text is converted before the other overload can test it.
    if (!progId)
        return E_INVALIDARG;
    return CLSIDFromProgID(hd::com::Utf8FromUtf16(progId).c_str(), clsid);
}

// Starts the registered server with one end of a socket pair, asks it over the channel to create
// the object and wraps the channel in a proxy. Each call starts a process of its own;
// GetActiveObject is the way to an object already running.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, CLSCTX context, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    // Only servers in their own process are started here, so a context without that flag is
    // answered like an unregistered class.
    if (!(context & CLSCTX_LOCAL_SERVER))
        return REGDB_E_CLASSNOTREG;
    const auto server =
        hd::registry::ReadString(HKEY_CLASSES_ROOT, "CLSID\\" + StringFromGUID(clsid) + "\\LocalServer32", "");
    if (!server || server->empty())
        return REGDB_E_CLASSNOTREG;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return E_OUTOFMEMORY;
    // A variable of this name may have been inherited, if this process was itself started as a
    // server. It is left out so that the block holds the name once, with the new value.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "HELMDECK_OLE_FD=", 16) != 0)
            env.emplace_back(*e);
    env.emplace_back("HELMDECK_OLE_FD=3");
    const std::string block = hd::process::MakeEnvironmentBlock(env);
    std::string commandLine = *server + " -Embedding";
    PROCESS_INFORMATION pi{};
    // The server's end is closed here right after the start, whether or not it worked. While this
    // process kept a copy, the server's exit would not show as the end of the stream.
    const BOOL started = hd::process::CreateProcessPassing(nullptr, commandLine.data(), 0,
                                                           const_cast<char*>(block.data()), nullptr, {pair[1]}, &pi);
    ::close(pair[1]);
    if (!started) {
        ::close(pair[0]);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    // Taken before the handles are closed, so that the proxy can keep the process object after
    // pi.hProcess is gone.
    auto process = hd::win32::LookupHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    auto channel = Channel::Open(pair[0]);
    wire::Writer data;
    data.Guid(clsid);
    std::string answer;
    HRESULT hr = channel->Call(wire::Kind::Create, data, answer);
    // A server that never answered, or whose answer its client no longer
    // awaits (closed meanwhile), was started for nothing: it goes.
    if (hr == RPC_E_TIMEOUT || hr == RPC_E_CALL_CANCELED)
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    // A failure of the channel is reported as a server that did not start. A failure that the
    // server itself answers is returned unchanged below.
    if (FAILED(hr)) {
        channel->Close();
        return CO_E_SERVER_EXEC_FAILURE;
    }
    hr = hd::ole::Hresult(answer);
    if (FAILED(hr)) {
        channel->Close();
        return hr;
    }
    auto* proxy = new hd::ole::Proxy(channel, process);
    // The count goes from 1 to 2 here and back to 1 with Release, leaving the caller's reference.
    // If the interface is unknown, Release brings it to 0, which closes the channel and deletes
    // the proxy.
    hr = proxy->QueryInterface(iid, out);
    proxy->Release();
    return hr;
}

HRESULT GetActiveObject(REFCLSID clsid, void*, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const std::string path = hd::ole::RunningObjectPath(clsid).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its final zero as well: where sun_path has 108 bytes, as on Linux,
    // the longest path that fits has 107.
    if (path.size() >= sizeof address.sun_path)
        return MK_E_UNAVAILABLE;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return E_OUTOFMEMORY;
    // A missing socket file and one that nobody listens on both mean that no object of this class
    // is running.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return MK_E_UNAVAILABLE;
    }
    auto channel = Channel::Open(fd);
    std::string answer;
    HRESULT hr = channel->Call(wire::Kind::Bind, wire::Writer(), answer);
    if (SUCCEEDED(hr))
        hr = hd::ole::Hresult(answer);
    if (FAILED(hr)) {
        channel->Close();
        // A peer that goes away while binding is treated as an object that is not running.
        return hr == RPC_E_DISCONNECTED ? MK_E_UNAVAILABLE : hr;
    }
    // The proxy's first reference becomes the caller's, so no AddRef is needed.
    auto* proxy = new hd::ole::Proxy(channel, nullptr);
    *out = static_cast<IDispatch*>(proxy);
    return S_OK;
}
