// The OLE layer against its probe server, a real process per object.
#include "platform/ole/tests/support/CloseSink.h"
#include "platform/ole/Channel.h"
#include "platform/ole/DispatchDriver.h"
#include "platform/ole/OleServer.h"

#include "platform/registry/RegistryTools.h"
#include "platform/ui/AfxApp.h"
#include "platform/ui/AfxFrame.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "platform/process/Process.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <fstream>
#include <csignal>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr CLSID CLSID_OleProbe = {0x4D7E2A20, 0x6C1B, 0x4F3A, {0x9E, 0x52, 0x1A, 0x33, 0x70, 0xC4, 0x8B, 0x01}};

using Sink = oleprobe::CloseSink;

// A variant list in call order, handed over in COM's order.
struct Args {
    std::vector<VARIANT> v;
    DISPPARAMS Params()
    {
        std::reverse(v.begin(), v.end());
        return DISPPARAMS{v.empty() ? nullptr : v.data(), nullptr, static_cast<UINT>(v.size()), 0};
    }
    ~Args()
    {
        for (auto& x : v)
            VariantClear(&x);
    }
};

HRESULT Call(IDispatch* d, DISPID id, Args args, VARIANT* result = nullptr)
{
    DISPPARAMS p = args.Params();
    return d->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &p, result, nullptr, nullptr);
}

LONG CallLong(IDispatch* d, DISPID id, Args args = {})
{
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(d, id, std::move(args), &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    return r.lVal;
}

class OleProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        std::string out;
        ASSERT_EQ(std::system((std::string(OLE_PROBE_PROGRAM) + " -Regserver").c_str()), 0);
    }

    IDispatch* Create()
    {
        CLSID clsid;
        EXPECT_EQ(CLSIDFromProgID("Helmdeck.OleProbe", &clsid), S_OK);
        IDispatch* d = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
                  S_OK);
        return d;
    }

    // The running object that call 10 registered, through its dispatch
    // interface; null when none runs.
    IDispatch* Running()
    {
        IUnknown* found = nullptr;
        if (GetActiveObject(CLSID_OleProbe, nullptr, &found) != S_OK)
            return nullptr;
        IDispatch* d = nullptr;
        found->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
        found->Release();
        return d;
    }

    // A new object that call 10 registers as running, and a second reference
    // to it bound through the running objects.
    void CreateRunning(IDispatch*& d, IDispatch*& second)
    {
        d = Create();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(CallLong(d, 10), S_OK);
        second = Running();
        ASSERT_NE(second, nullptr);
    }

    // A new object and its OLE interface, `sink` advised on it.
    void CreateAdvised(IDispatch*& d, IOleObject*& ole, Sink& sink)
    {
        d = Create();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
        ole->Advise(&sink);
    }

    // Waits (pumping) for the server's end; its exit status.
    DWORD Ended(HANDLE process)
    {
        EXPECT_TRUE(hd::ui::WaitFor([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, 20000));
        DWORD code = 0xDEAD;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code;
    }
};

TEST_F(OleProbe, RegistersItselfAndUnregisters)
{
    EXPECT_EQ(hd::registry::ReadString(HKEY_CLASSES_ROOT, "Helmdeck.OleProbe\\CLSID", ""),
              StringFromGUID(CLSID_OleProbe));
    const auto server = hd::registry::ReadString(
        HKEY_CLASSES_ROOT, "CLSID\\" + StringFromGUID(CLSID_OleProbe) + "\\LocalServer32", "");
    ASSERT_TRUE(server);
    EXPECT_NE(server->find("hd_ole_probe"), std::string::npos);
    ASSERT_EQ(std::system((std::string(OLE_PROBE_PROGRAM) + " -Unregserver").c_str()), 0);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID("Helmdeck.OleProbe", &clsid), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CLSIDFromProgID(u"Helmdeck.OleProbe", &clsid), REGDB_E_CLASSNOTREG);
}

TEST_F(OleProbe, InvokesWithLongBoolAndTexts)
{
    IDispatch* d = Create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(CallLong(d, 1, {{hd::com::VariantI4(40), hd::com::VariantI4(2)}}), 42);
    EXPECT_EQ(CallLong(d, 1, {{hd::com::VariantI4(-2147483647 - 1), hd::com::VariantI4(0)}}), -2147483647 - 1);

    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(d, 2, {{hd::com::VariantBool(false)}}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);

    // Texts: non-ASCII, an embedded NUL, 64 KiB.
    std::string big(65536, 'x');
    big[100] = '\0';
    for (const std::string& text : {std::string("Größe — 容量 🖴"), std::string(), big}) {
        VariantInit(&r);
        ASSERT_EQ(Call(d, 3, {{hd::com::VariantBstr(text)}}, &r), S_OK);
        ASSERT_EQ(r.vt, VT_BSTR);
        EXPECT_EQ(hd::com::Utf8FromBstr(r.bstrVal), text);
        VariantClear(&r);
    }

    // By reference: the server's change comes back into the caller's BSTR.
    BSTR text = hd::com::BstrFromUtf8("Stör");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BSTR | VT_BYREF;
    ref.pbstrVal = &text;
    {
        Args args{{ref, hd::com::VariantBstr(std::string(70000, 'y'))}};
        args.v[0] = ref;
        DISPPARAMS p = args.Params();
        VariantInit(&r);
        EXPECT_EQ(d->Invoke(4, GUID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
        EXPECT_EQ(r.lVal, 70004);
        args.v[1].vt = VT_EMPTY; // the caller's own text is not the list's to free
    }
    EXPECT_EQ(hd::com::Utf8FromBstr(text), "Stör" + std::string(70000, 'y'));
    SysFreeString(text);

    // The server's refusals pass through as they are.
    EXPECT_EQ(Call(d, 99, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(d, 1, {{hd::com::VariantI4(1)}}), DISP_E_BADPARAMCOUNT);
    UINT argError = 77;
    Args wrong{{hd::com::VariantI4(1), hd::com::VariantBstr("two")}};
    DISPPARAMS p = wrong.Params();
    EXPECT_EQ(d->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 0u);
    // A request over the channel's bound is refused before it is sent.
    EXPECT_EQ(Call(d, 3, {{hd::com::VariantBstr(std::string(600000, 'z'))}}), E_INVALIDARG);
    EXPECT_EQ(CallLong(d, 1, {{hd::com::VariantI4(1), hd::com::VariantI4(1)}}), 2);

    HANDLE process = hd::ole::ServerProcess(d);
    ASSERT_NE(process, nullptr);
    d->Release();
    EXPECT_EQ(Ended(process), 0u) << "the server ends with its last client";
}

TEST_F(OleProbe, AnExceptionInACallIsThatCallsAnswerAndTheServerGoesOn)
{
    IDispatch* d = Create();
    ASSERT_NE(d, nullptr);
    IOleObject* ole = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
    const std::string longText(300, 'v');
    struct Case {
        DISPID member;
        std::string text;
    };
    // From a member of the object's dispatch table, and from its own Invoke.
    for (const Case& c : {Case{14, "The field is too small"}, Case{15, "raw failure"}, Case{14, longText}}) {
        SCOPED_TRACE(c.member);
        Args args{{hd::com::VariantBstr(c.text)}};
        DISPPARAMS p = args.Params();
        EXCEPINFO exception{};
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(d->Invoke(c.member, GUID_NULL, 0, DISPATCH_METHOD, &p, &r, &exception, nullptr), DISP_E_EXCEPTION);
        EXPECT_EQ(hd::com::ExceptionText(exception), c.text);
        EXPECT_NE(exception.scode, S_OK);
        EXPECT_EQ(r.vt, VT_EMPTY);
        hd::com::ClearException(&exception);
        // Without a record to fill the call still fails, and the server serves the next one.
        Args again{{hd::com::VariantBstr(c.text)}};
        DISPPARAMS q = again.Params();
        EXPECT_EQ(d->Invoke(c.member, GUID_NULL, 0, DISPATCH_METHOD, &q, nullptr, nullptr, nullptr), DISP_E_EXCEPTION);
        EXPECT_EQ(CallLong(d, 1, {{hd::com::VariantI4(40), hd::com::VariantI4(2)}}), 42);
    }
    EXPECT_EQ(ole->DoVerb(99), E_UNEXPECTED);
    EXPECT_EQ(ole->DoVerb(OLEIVERB_SHOW), S_OK);
    EXPECT_EQ(CallLong(d, 13), OLEIVERB_SHOW);
    HANDLE process = hd::ole::ServerProcess(d);
    ASSERT_NE(process, nullptr);
    ole->Release();
    d->Release();
    EXPECT_EQ(Ended(process), 0u);
}

TEST_F(OleProbe, ArgumentsAreConvertedToTheDeclaredTypes)
{
    IDispatch* d = Create();
    ASSERT_NE(d, nullptr);
    // Add(long, long) with texts and booleans; Not(BOOL) with a text and a number.
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(d, 1, {{hd::com::VariantBstr("40"), hd::com::VariantBstr(" 2 ")}}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 42);
    EXPECT_EQ(Call(d, 1, {{hd::com::VariantBool(true), hd::com::VariantI4(5)}}, &r), S_OK);
    EXPECT_EQ(r.lVal, 4);
    EXPECT_EQ(Call(d, 2, {{hd::com::VariantBstr("false")}}, &r), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    EXPECT_EQ(Call(d, 2, {{hd::com::VariantI4(7)}}, &r), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
    // Echo(BSTR) with a number.
    EXPECT_EQ(Call(d, 3, {{hd::com::VariantI4(-12)}}, &r), S_OK);
    ASSERT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(hd::com::Utf8FromBstr(r.bstrVal), "-12");
    VariantClear(&r);
    // What does not convert names its argument (COM's order) across the channel.
    UINT argError = 77;
    Args huge{{hd::com::VariantI4(1), hd::com::VariantBstr("99999999999")}};
    DISPPARAMS p = huge.Params();
    EXPECT_EQ(d->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argError), DISP_E_OVERFLOW);
    EXPECT_EQ(argError, 0u);
    HANDLE process = hd::ole::ServerProcess(d);
    d->Release();
    EXPECT_EQ(Ended(process), 0u);
}

TEST_F(OleProbe, TheDispatchDriverCreatesByProgIdAndCalls)
{
    COleDispatchDriver driver;
    COleException error;
    EXPECT_FALSE(driver.CreateDispatch("No.Such.Thing", &error));
    EXPECT_EQ(error.m_sc, REGDB_E_CLASSNOTREG);
    ASSERT_TRUE(driver.CreateDispatch("Helmdeck.OleProbe", &error));
    static BYTE two[] = VTS_I4 VTS_I4;
    LONG sum = 0;
    driver.InvokeHelper(1, DISPATCH_METHOD, VT_I4, &sum, two, 40L, 2L);
    EXPECT_EQ(sum, 42);
    CString echoed;
    static BYTE text[] = VTS_BSTR;
    driver.InvokeHelper(3, DISPATCH_METHOD, VT_BSTR, &echoed, text, "Zq410 Document");
    EXPECT_EQ(echoed.str(), "Zq410 Document");
    BSTR grown = hd::com::BstrFromUtf8("ab");
    static BYTE append[] = VTS_PBSTR VTS_BSTR;
    driver.InvokeHelper(4, DISPATCH_METHOD, VT_I4, &sum, append, &grown, "cd");
    EXPECT_EQ(hd::com::Utf8FromBstr(grown), "abcd");
    SysFreeString(grown);
    HANDLE process = hd::ole::ServerProcess(driver.m_lpDispatch);
    driver.ReleaseDispatch();
    EXPECT_EQ(Ended(process), 0u);
}

TEST_F(OleProbe, CreationFailuresSayWhy)
{
    CLSID clsid;
    IDispatch* d = nullptr;
    EXPECT_EQ(CLSIDFromProgID("No.Such.Thing", &clsid), REGDB_E_CLASSNOTREG);

    const CLSID other = {0x4D7E2A2F, 0x6C1B, 0x4F3A, {0x9E, 0x52, 0x1A, 0x33, 0x70, 0xC4, 0x8B, 0x01}};
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
              REGDB_E_CLASSNOTREG);
    const std::string key = "CLSID\\" + StringFromGUID(other) + "\\LocalServer32";
    hd::registry::WriteString(HKEY_CLASSES_ROOT, key, "", "/nonexistent/server");
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
              CO_E_SERVER_EXEC_FAILURE);
    // A program that runs but serves no such class: the server's own answer.
    hd::registry::WriteString(HKEY_CLASSES_ROOT, key, "", OLE_PROBE_PROGRAM);
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
              REGDB_E_CLASSNOTREG);
    // A program that ends without answering.
    hd::registry::WriteString(HKEY_CLASSES_ROOT, key, "", "/bin/true");
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(d, nullptr);
}

TEST_F(OleProbe, ADeadClientEndsItsServer)
{
    const auto file = hdtest::TestHome() / "server.pid";
    // exec: the shell says nothing of the client's death.
    std::system(("exec " + std::string(OLE_PROBE_PROGRAM) + " -DyingClient " + file.string()).c_str());
    std::ifstream in(file);
    int pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // Gone, or a zombie of nobody that only waits to be reaped.
    auto ended = [pid] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("State:", 0) == 0)
                return line.find('Z') != std::string::npos;
        return true;
    };
    EXPECT_TRUE(hd::ui::WaitFor(ended, 20000));
}

TEST_F(OleProbe, AKilledServerClosesAndFailsCalls)
{
    IDispatch* d = nullptr;
    IOleObject* ole = nullptr;
    Sink sink;
    ASSERT_NO_FATAL_FAILURE(CreateAdvised(d, ole, sink));
    const pid_t pid = CallLong(d, 6);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return sink.closes == 1; }, 1000));
    EXPECT_EQ(Call(d, 5, {}), RPC_E_DISCONNECTED);
    EXPECT_EQ(ole->DoVerb(OLEIVERB_SHOW), RPC_E_DISCONNECTED);
    hd::ui::ProcessEvents(50);
    EXPECT_EQ(sink.closes, 1);
    ole->Release();
    d->Release();
    EXPECT_EQ(sink.refs, 1);
}

TEST_F(OleProbe, CloseEndsTheServerCleanly)
{
    IDispatch* d = nullptr;
    IOleObject* ole = nullptr;
    Sink sink;
    ASSERT_NO_FATAL_FAILURE(CreateAdvised(d, ole, sink));
    EXPECT_EQ(ole->DoVerb(OLEIVERB_OPEN), S_OK);
    EXPECT_EQ(CallLong(d, 13), OLEIVERB_OPEN);
    HANDLE process = hd::ole::ServerProcess(d);
    EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(Ended(process), 0u);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return sink.closes == 1; }, 5000));
    ole->Release();
    d->Release();
}

TEST_F(OleProbe, AnObjectThatClosesItselfTellsItsClient)
{
    IDispatch* d = nullptr;
    IOleObject* ole = nullptr;
    Sink sink;
    ASSERT_NO_FATAL_FAILURE(CreateAdvised(d, ole, sink));
    HANDLE process = hd::ole::ServerProcess(d);
    EXPECT_EQ(Call(d, 7, {}), S_OK);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return sink.closes == 1; }, 5000));
    EXPECT_EQ(Ended(process), 0u);
    ole->Release();
    d->Release();
}

TEST_F(OleProbe, RunningObjectsAreSeenUntilRevokedOrDead)
{
    IUnknown* found = nullptr;
    EXPECT_EQ(GetActiveObject(CLSID_OleProbe, nullptr, &found), MK_E_UNAVAILABLE);
    IDispatch* d = nullptr;
    IDispatch* other = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateRunning(d, other));
    EXPECT_EQ(CallLong(other, 6), CallLong(d, 6)) << "the same process serves both";
    EXPECT_EQ(CallLong(d, 11), S_OK);
    EXPECT_EQ(GetActiveObject(CLSID_OleProbe, nullptr, &found), MK_E_UNAVAILABLE);
    EXPECT_EQ(CallLong(other, 1, {{hd::com::VariantI4(2), hd::com::VariantI4(3)}}), 5) << "bound stays bound";
    other->Release();

    EXPECT_EQ(CallLong(d, 10), S_OK);
    HANDLE process = hd::ole::ServerProcess(d);
    ::kill(CallLong(d, 6), SIGKILL);
    Ended(process);
    EXPECT_EQ(GetActiveObject(CLSID_OleProbe, nullptr, &found), MK_E_UNAVAILABLE);
    d->Release();
}

TEST_F(OleProbe, ACallDuringANestedLoopIsServed)
{
    IDispatch* d = nullptr;
    IDispatch* second = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateRunning(d, second));
    // While the first call waits in the server's nested loop, this process's
    // own loop runs the timer, whose call the server serves inside it.
    HRESULT signalled = E_FAIL;
    QTimer::singleShot(100, [&] { signalled = Call(second, 9, {}); });
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(d, 8, {{hd::com::VariantI4(60000)}}, &r), S_OK);
    EXPECT_EQ(signalled, S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    second->Release();
    d->Release();
}

TEST_F(OleProbe, AClientGivesUpAfter120SecondsOfItsClock)
{
    IDispatch* d = nullptr;
    IDispatch* second = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateRunning(d, second));
    {
        hd::win32::ManualClock clock;
        // The steps are timers of this thread: they run only inside the
        // call's own loop, that is once the call waits for its answer, its
        // time limit set. The second runs only if the call still waits after
        // the first.
        QObject steps;
        bool stillWaiting = false;
        QTimer::singleShot(0, &steps, [&] {
            clock.Advance(hd::ole::kCallTimeoutMs - 1000);
            QTimer::singleShot(0, &steps, [&] {
                stillWaiting = true;
                clock.Advance(1000);
            });
        });
        // The server waits on its own clock, which runs in real time.
        EXPECT_EQ(Call(d, 8, {{hd::com::VariantI4(600000)}}), RPC_E_TIMEOUT);
        EXPECT_TRUE(stillWaiting) << "still waiting a second before the end";
    }
    // The channel stays usable: the late answer is dropped when it comes.
    EXPECT_EQ(Call(second, 9, {}), S_OK);
    EXPECT_EQ(CallLong(d, 1, {{hd::com::VariantI4(1), hd::com::VariantI4(2)}}), 3);
    second->Release();
    d->Release();
}

// A window closed from outside (a signal, its close box) while a call waits
// for a server that has stopped: the call is left first and answers as
// cancelled, and the window goes only once the handler that called returned.
TEST_F(OleProbe, AWindowClosedDuringACallGoesOnlyAfterTheCallIsLeft)
{
    IDispatch* d = Create();
    ASSERT_NE(d, nullptr);
    const pid_t pid = CallLong(d, 6);
    ASSERT_GT(pid, 0);
    auto* frame = new CFrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, "Waiting"));
    const HWND handle = frame->m_hWnd;
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    QObject steps;
    bool livedAfterClose = false;
    QTimer::singleShot(0, &steps, [&] {
        CWnd::FromHandle(handle)->DestroyWindow();
        livedAfterClose = CWnd::FromHandle(handle) != nullptr;
        // A call that still waits gets its answer a little later.
        QTimer::singleShot(200, &steps, [pid] { ::kill(pid, SIGCONT); });
    });
    EXPECT_EQ(Call(d, 5, {}), RPC_E_CALL_CANCELED);
    EXPECT_TRUE(livedAfterClose) << "the window went under the waiting call";
    EXPECT_NE(CWnd::FromHandle(handle), nullptr);
    hd::ui::ProcessEvents();
    EXPECT_EQ(CWnd::FromHandle(handle), nullptr);
    ::kill(pid, SIGCONT);
    // The channel stays usable: the late answer is dropped when it comes.
    EXPECT_EQ(CallLong(d, 1, {{hd::com::VariantI4(2), hd::com::VariantI4(3)}}), 5);
    d->Release();
}

TEST_F(OleProbe, AnExternalLockKeepsTheServer)
{
    IDispatch* d = Create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(CallLong(d, 10), S_OK);
    EXPECT_EQ(CallLong(d, 12, {{hd::com::VariantBool(true)}}), S_OK);
    HANDLE process = hd::ole::ServerProcess(d);
    d->Release();
    hd::ui::ProcessEvents(300);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT) << "the lock holds the server";
    IDispatch* again = Running();
    ASSERT_NE(again, nullptr);
    // The last unlock closes the object's connections, this one included.
    EXPECT_EQ(CallLong(again, 12, {{hd::com::VariantBool(false)}}), S_OK);
    EXPECT_EQ(Ended(process), 0u);
    again->Release();
}

TEST_F(OleProbe, MalformedRequestsOnlyCloseTheirChannels)
{
    IDispatch* d = Create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(CallLong(d, 10), S_OK);
    const std::string path = hd::ole::RunningObjectPath(CLSID_OleProbe).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    auto frame = [](std::uint8_t kind, std::uint32_t call, const std::string& rest) {
        hd::ole::wire::Writer w;
        w.U8(kind);
        w.U32(call);
        w.Bytes(rest.data(), rest.size());
        return w.Frame();
    };
    hd::ole::wire::Writer invokeHead;
    invokeHead.I32(1);
    invokeHead.U16(DISPATCH_METHOD);
    invokeHead.U32(2);
    invokeHead.U32(0);
    const std::string head = invokeHead.Data();
    std::mt19937 random(7);
    std::vector<std::string> cases = {
        std::string("\xFF\xFF\xFF\x7F", 4),                                  // a length over the bound
        std::string("\x01\x00\x00\x00\x02", 5),                              // shorter than a header
        frame(0x42, 1, ""),                                                  // unknown kind
        frame(3, 0, head),                                                   // a request numbered 0
        frame(3, 1, head),                                                   // arguments missing
        frame(3, 1, head + std::string("\x08\x00\xFF\xFF\xFF\xFF", 6)),     // a text longer than the frame
        frame(3, 1, head + std::string("\x09\x00", 2)),                     // an interface
        frame(2, 1, "extra"),                                                // trailing bytes
        frame(0x80, 5, "\x00\x00\x00\x00"),                                  // an answer to nothing
        frame(1, 1, std::string(16, '\0')),                                  // create on a bound channel
    };
    int closed = 0;
    const int rounds = 2000;
    for (int i = 0; i < rounds; ++i) {
        std::string bytes;
        if (i < static_cast<int>(cases.size())) {
            bytes = cases[i];
        } else {
            // Random invocations: counts and values as they fall.
            std::string rest = head;
            const int n = random() % 40;
            for (int k = 0; k < n; ++k)
                rest += static_cast<char>(random() % 16);
            bytes = frame(3, 1 + random() % 5, rest);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Read to the end: an answer may come first (a well-formed request),
        // then the server closes as the client went.
        char buffer[256];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        }
        closed += n == 0;
        ::close(fd);
    }
    EXPECT_EQ(closed, rounds);
    EXPECT_EQ(CallLong(d, 1, {{hd::com::VariantI4(20), hd::com::VariantI4(22)}}), 42);
    d->Release();
}

} // namespace
