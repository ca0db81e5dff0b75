// The client side's proxies against their peer. zqsim and zqagent run as the
// administrator runs them, on a temporary data root with free loopback ports;
// this process is the applet side. Measured:
//   - code 221 (plain) and code 104 (with the login) through the proxies,
//     each against a raw loopback TCP ping-pong of the same frame sizes: the
//     proxies should reach at least half of the raw rate;
//   - the open of the default preset (request 100, the version query, the
//     whole mirror built);
//   - 64 clients on connections of their own for 10 s: exchanges and errors.
// Trace lines go to /dev/null; the report to the real standard output.
#include "bench/AgentRig.h"
#include "bench/BenchReport.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MOProxies.h"
#include "zqlink/remote/MORequestMessage.h"
#include "zqlink/remote/MOSocketServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>


namespace {

constexpr const char* kHost = hd::bench::kAgentHost;
constexpr const char* kPassword = hd::bench::kAgentPassword;
using Rig = hd::bench::AgentRig;

Rig* rig = nullptr;
bool g_failed = false; // a measurement that did not measure
ConnectionHandler* handler = nullptr;
CMOSocketAgentProxy* proxy = nullptr;
CMOController* controller = nullptr;
// Frame sizes of one exchange of each code, length fields included.
std::map<int, std::pair<std::size_t, std::size_t>> frames;

void Code221(benchmark::State& state)
{
    for (auto _ : state) {
        MOStatusHandle s;
        benchmark::DoNotOptimize(controller->GetMemorySize(s));
        if (s.HasError()) {
            state.SkipWithError("221 failed");
            return;
        }
    }
}

void Code104(benchmark::State& state)
{
    for (auto _ : state) {
        MOStatusHandle s;
        proxy->VerifyPassword2(s);
        if (s.HasError()) {
            state.SkipWithError("104 failed");
            return;
        }
    }
}

// The peer of a code: its frames' sizes in a raw ping-pong.
void RawPingPong(benchmark::State& state)
{
    const auto [requestSize, replySize] = frames[static_cast<int>(state.range(0))];
    hd::bench::RawPingPong(state, requestSize, replySize);
}

BENCHMARK(RawPingPong)->Arg(221)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Code221)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(RawPingPong)->Arg(104)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Code104)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The sizes of one exchange of 221 and of 104 (the login answer included).
void MeasureFrames()
{
    for (int code : {221, 104}) {
        CMOObject& target = code == 221 ? static_cast<CMOObject&>(*controller) : static_cast<CMOObject&>(*proxy);
        MORequestMessage request(target, static_cast<std::uint32_t>(code));
        if (code == 104)
            MOLoginAnswer().Write(*request.GetOutStream());
        request.WriteLengthPrefix();
        std::size_t reply = 0;
        std::shared_ptr<MOClientSocket> socket = proxy->GetSocket();
        auto* message = new MORequestMessage(target, static_cast<std::uint32_t>(code));
        MOStatusHandle s;
        if (code == 221 ? ExchangeMessage(*socket, message, s) >= 0
                        : ExchangeWithLogin(*socket, message, *handler, s) >= 0)
            if (const std::vector<char>* body = message->GetReceivedBody())
                reply = 4 + body->size();
        delete message;
        frames[code] = {request.GetLength(), reply};
    }
}

// The loopback addresses the many clients speak from, kClientsPerAddress
// each: the agent admits 20 connections an address.
constexpr int kClientsPerAddress = 16;
const std::vector<std::string> kClientAddresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};

// Clients, each on its own connection, asking 221 for `seconds`; a client
// stops at its first error. Their connections are made first, spread over
// the client addresses.
void ManyClients(std::ostream& report, const MOObjectAddress& agentAddress, const MOObjectAddress& controllerAddress,
                 int clients, int seconds)
{
    std::atomic<long> exchanges{0}, errors{0};
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<MOClientSocket>> sockets;
    for (int i = 0; i < clients; ++i) {
        const std::string& from = kClientAddresses[static_cast<std::size_t>(i / kClientsPerAddress) %
                                                   kClientAddresses.size()];
        SetClientSocketBindAddress(from.c_str());
        MOStatusHandle status;
        auto socket = std::make_unique<MOClientSocket>(kHost, rig->objectPort, status);
        socket->Connect(status);
        if (status.HasError())
            socket.reset();
        else
            socket->SetReceiveTimeout(CMOSocketAgentProxy::kReplyTimeout);
        sockets.push_back(std::move(socket));
    }
    SetClientSocketBindAddress(nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            MOClientSocket* socket = sockets[static_cast<std::size_t>(i)].get();
            if (!socket) {
                ++errors;
                return;
            }
            while (!stop) {
                auto* message = new MORequestMessage(agentAddress, controllerAddress, 221);
                MOStatusHandle s;
                std::uint32_t memory = 0;
                const bool failed = ExchangeMessage(*socket, message, s) < 0 ||
                                    ReadReplyError(message->GetInStream(), s) || !message->GetInStream()->Get(memory);
                delete message;
                if (failed) {
                    ++errors;
                    return;
                }
                ++exchanges;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (std::thread& t : threads)
        t.join();
    char line[200];
    std::snprintf(line, sizeof line,
                  "%d clients on own connections (%d an address) for %d s: %ld exchanges of 221, %ld errors\n",
                  clients, kClientsPerAddress, seconds, exchanges.load(), errors.load());
    report << line;
    if (errors > 0)
        g_failed = true;
}

} // namespace

int main(int argc, char** argv)
{
    hd::bench::FdOutput report = hd::bench::ReportOnRealOutput();
    hd::bench::InitializeInterleaved(argc, argv);
    try {
        Rig made("proxies", {ZQSIM_PROGRAM, ZQAGENT_PROGRAM}, kClientAddresses);
        rig = &made;
        ConnectionHandler credentials(FNCString(kHost), new PasswordCacheEntry(kPassword));
        handler = &credentials;
        MOStatusHandle status;
        std::unique_ptr<CMOSocketAgentProxy> opened(
            ConnectSystemObjects(FNCString(kHost), made.objectPort, &credentials, status));
        if (!opened || status.HasError()) {
            report << "proxies bench: the agent could not be opened\n";
            return 1;
        }
        proxy = opened.get();
        controller = proxy->CopyControllers().First();
        MeasureFrames();

        hd::bench::MedianReporter reporter;
        hd::bench::RunReportingTo(reporter, report);

        // The open needs a proxy of its own each time: the registered one
        // would be reopened instead.
        opened.reset();
        proxy = nullptr;
        const auto start = std::chrono::steady_clock::now();
        int opens = 0;
        for (; opens < 50; ++opens) {
            MOStatusHandle s;
            std::unique_ptr<CMOSocketAgentProxy> fresh(OpenAgentProxy(FNCString(kHost), made.objectPort, &credentials, s));
            if (!fresh || s.HasError())
                break;
        }
        const double openMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
            std::max(opens, 1);

        char line[300];
        for (int code : {221, 104}) {
            const auto raw = reporter.times.find("RawPingPong/" + std::to_string(code));
            const auto ours = reporter.times.find("Code" + std::to_string(code));
            if (raw == reporter.times.end() || ours == reporter.times.end() || ours->second <= 0)
                continue;
            std::snprintf(line, sizeof line,
                          "\ncode %d through the proxies runs at %.0f%% of the raw ping-pong rate "
                          "(%zu/%zu-byte frames; medians, real time; at least 50%% expected)\n",
                          code, raw->second / ours->second * 100.0, frames[code].first, frames[code].second);
            report << line;
        }
        std::snprintf(line, sizeof line, "open of the default preset (100, version query, mirror): %.2f ms (%d opens)\n",
                      openMs, opens);
        report << line;

        // The addresses of the agent and its controller; then the 64 clients
        // are the agent's only connections.
        std::unique_ptr<CMOSocketAgentProxy> again(OpenAgentProxy(FNCString(kHost), made.objectPort, &credentials, status));
        if (again && !again->CopyControllers().IsEmpty()) {
            const MOObjectAddress agentAddress = *again->GetAddress();
            const MOObjectAddress controllerAddress = *again->CopyControllers().First()->GetAddress();
            again.reset();
            ManyClients(report, agentAddress, controllerAddress, 64, 10);
        }
        report.flush();
        rig = nullptr;
    } catch (const std::exception& e) {
        report << "proxies bench: " << e.what() << "\n";
        return 1;
    }
    benchmark::Shutdown();
    return g_failed || hd::bench::FailedRuns() > 0 ? 1 : 0;
}
