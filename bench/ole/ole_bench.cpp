// One automation call of an empty method on an object in another process,
// against its peer: the same request and answer bytes ping-ponged over a raw
// socket pair with another process. The program is its own server: started
// with -Embedding it serves the bench's class, with -RawEcho it answers each
// request's bytes with the answer's bytes. An OLE call should run at no less
// than 20% of the raw rate (a ratio of at most 5).
#include "bench/BenchRatios.h"
#include "bench/BenchRig.h"
#include "platform/ole/OleServer.h"
#include "platform/ole/Wire.h"
#include "platform/process/Process.h"
#include "platform/registry/RegistryTools.h"
#include "platform/ui/AfxApp.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr CLSID CLSID_OleBench = {0x4D7E2A21, 0x6C1B, 0x4F3A, {0x9E, 0x52, 0x1A, 0x33, 0x70, 0xC4, 0x8B, 0x01}};

// The bytes of one call of an empty method (DISPID 5, no arguments) and of its answer.
std::string RequestFrame()
{
    hd::ole::wire::Writer w;
    w.U8(3);
    w.U32(1);
    w.I32(5);
    w.U16(DISPATCH_METHOD);
    w.U32(0);
    w.U32(0);
    return w.Frame();
}

std::string AnswerFrame()
{
    hd::ole::wire::Writer w;
    w.U8(0x80);
    w.U32(1);
    w.I32(S_OK);
    w.U32(0);
    w.U16(VT_EMPTY);
    w.U32(0);
    return w.Frame();
}

bool ReadAll(int fd, char* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(fd, data, n);
        if (r <= 0)
            return false;
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const std::string& data)
{
    return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

int RawEcho()
{
    const std::string request = RequestFrame(), answer = AnswerFrame();
    std::string buffer(request.size(), '\0');
    while (ReadAll(3, buffer.data(), buffer.size()))
        if (!WriteAll(3, answer))
            break;
    return 0;
}

IDispatch* g_object = nullptr;
int g_raw = -1;

void Invoke_ole(benchmark::State& state)
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
        if (FAILED(g_object->Invoke(5, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr))) {
            state.SkipWithError("the call failed");
            break;
        }
    }
}

void Invoke_raw(benchmark::State& state)
{
    const std::string request = RequestFrame(), answer = AnswerFrame();
    std::string buffer(answer.size(), '\0');
    for (auto _ : state) {
        if (!WriteAll(g_raw, request) || !ReadAll(g_raw, buffer.data(), buffer.size())) {
            state.SkipWithError("the echo failed");
            break;
        }
    }
}

} // namespace

BENCHMARK(Invoke_ole)->Name("Invoke<ole>");
BENCHMARK(Invoke_raw)->Name("Invoke<raw>");

int main(int argc, char** argv)
{
    static COleObjectFactory factory(
        CLSID_OleBench,
        [] {
            auto* table = new hd::com::DispatchTable;
            table->Add({"Nothing", 5, {}, nullptr});
            return static_cast<IUnknown*>(static_cast<IDispatch*>(table));
        },
        FALSE, "Helmdeck.OleBench");
    if (argc > 1 && !std::strcmp(argv[1], "-Embedding")) {
        hd::ui::EnsureApplication();
        COleObjectFactory::RegisterAll();
        return QCoreApplication::exec();
    }
    if (argc > 1 && !std::strcmp(argv[1], "-RawEcho"))
        return RawEcho();

    // A data root of its own for the class's registry entries.
    const hd::bench::TempDataRoot home("ole");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    hd::ui::EnsureApplication();
    COleObjectFactory::UpdateRegistryAll(TRUE);
    if (FAILED(CoCreateInstance(CLSID_OleBench, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&g_object)))) {
        std::fprintf(stderr, "bench_ole: the server did not start\n");
        return 1;
    }
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string line = hd::process::QuoteArgument(self) + " -RawEcho";
    PROCESS_INFORMATION pi{};
    if (!hd::process::CreateProcessPassing(nullptr, line.data(), 0, nullptr, nullptr, {pair[1]}, &pi))
        return 1;
    ::close(pair[1]);
    g_raw = pair[0];

    const int rc = hd::bench::RunWithRatios(argc, argv, "ole", "raw");

    g_object->Release();
    ::close(g_raw);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    hd::ui::ProcessEvents(200);
    return rc;
}
