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
ConnectionHandler* handler = nullptr;
CMOSocketAgentProxy* proxy = nullptr;
CMOController* controller = nullptr;
// Frame sizes of one exchange of each code, length fields included.
std::map<int, std::pair<std::size_t, std::size_t>> frames;

bool SendAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool ReceiveAll(int fd, char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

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

// The peer of a code: one request of its frame's size out, one reply of its
// size back, the echoing side in a process of its own as the agent is.
void RawPingPong(benchmark::State& state)
{
    const auto [requestSize, replySize] = frames[static_cast<int>(state.range(0))];
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        state.SkipWithError("no listener");
        return;
    }
    const pid_t echo = ::fork();
    if (echo == 0) {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::string request(requestSize, '\0');
        const std::string reply(replySize, 'r');
        while (fd >= 0 && ReceiveAll(fd, request.data(), request.size()) && SendAll(fd, reply.data(), reply.size())) {
        }
        std::_Exit(0);
    }
    ::close(listener);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const std::string request(requestSize, 'q');
    std::string reply(replySize, '\0');
    for (auto _ : state) {
        if (!SendAll(fd, request.data(), request.size()) || !ReceiveAll(fd, reply.data(), reply.size())) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    ::close(fd);
    int status = 0;
    ::waitpid(echo, &status, 0);
}

BENCHMARK(RawPingPong)->Arg(221)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Code221)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(RawPingPong)->Arg(104)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Code104)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

class TimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const std::string name =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times[name] = run.GetAdjustedRealTime();
            else if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                times[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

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

// Clients, each on its own connection, asking 221 for `seconds`; a client
// stops at its first error.
void ManyClients(std::ostream& report, const MOObjectAddress& agentAddress, const MOObjectAddress& controllerAddress,
                 int clients, int seconds)
{
    std::atomic<long> exchanges{0}, errors{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            MOStatusHandle status;
            MOClientSocket socket(kHost, rig->objectPort, status);
            socket.Connect(status);
            if (status.HasError()) {
                ++errors;
                return;
            }
            socket.SetReceiveTimeout(CMOSocketAgentProxy::kReplyTimeout);
            while (!stop) {
                auto* message = new MORequestMessage(agentAddress, controllerAddress, 221);
                MOStatusHandle s;
                std::uint32_t memory = 0;
                const bool failed = ExchangeMessage(socket, message, s) < 0 ||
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
    std::snprintf(line, sizeof line, "%d clients on own connections for %d s: %ld exchanges of 221, %ld errors\n",
                  clients, seconds, exchanges.load(), errors.load());
    report << line;
}

} // namespace

int main(int argc, char** argv)
{
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    std::ofstream report("/dev/fd/" + std::to_string(saved));
    ::dup2(null, 1);
    ::close(null);
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    try {
        Rig made("proxies");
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

        TimeReporter reporter;
        reporter.SetOutputStream(&report);
        reporter.SetErrorStream(&report);
        benchmark::RunSpecifiedBenchmarks(&reporter);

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
    return 0;
}
