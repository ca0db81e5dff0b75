// A configuration change reaching the updaters of 64 client processes.
//
// zqsim and zqagent run on a temporary data root (bench/AgentRig.h). The
// program starts 64 copies of itself in client mode: each opens the agent as
// the applet does (ConnectSystemObjects: the agent proxy with its updater
// server registered), speaking from one of four loopback addresses, since an
// agent keeps at most 16 sessions for one client address. Each client watches
// its controller proxy through the controller event sink: when a notice has
// been applied (event 0x112 after the controller's record was read) and the
// rebuild rate it holds is new, the client writes the time of the monotonic
// clock, which all processes share, to a pipe.
//
// Then the first client, told by this process, changes the controller's
// rebuild rate through its agent proxy (code 210 with the login; the agent
// publishes the change before it answers), again and again; the agent serves
// 64 connections at most, so the changes take no connection of their own.
// Per change the program takes the time from the start of the change's request
// until each of the 64 clients has applied the notice, and prints p50 and p99
// of the time until all 64 have it (the figure held against 100 ms), of the
// single deliveries and of the change's own request and reply.
//
// Trace lines go to /dev/null; the report to the real standard output.
#include "bench/AgentRig.h"
#include "bench/BenchReport.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/model/MOController.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOControllerEvents.h"
#include "zqlink/remote/MOSocket.h"

#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kClients = 64;
constexpr int kChanges = 400;
constexpr int kAddresses = 4; // 127.0.0.1 to 127.0.0.4, 16 clients each
constexpr int kReportFd = 3;  // a client's end of the report pipe
// What a client tells: its number, the rebuild rate it now holds (or one of
// the marks below) and when, in nanoseconds of the monotonic clock. Shorter
// than PIPE_BUF, so the clients' writes never mix.
constexpr std::int32_t kReady = -1;
constexpr std::int32_t kFailed = -2;
constexpr std::int32_t kStarted = -3;  // the changer sends its change
constexpr std::int32_t kAnswered = -4; // and has the agent's answer
constexpr std::int32_t kRefused = -5;  // or its refusal
struct Record {
    std::int32_t client;
    std::int32_t value;
    std::int64_t nanoseconds;
};

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ClientAddress(int client) { return "127.0.0." + std::to_string(1 + client / (kClients / kAddresses)); }

void Tell(std::int32_t client, std::int32_t value, std::int64_t nanoseconds = Now())
{
    const Record record{client, value, nanoseconds};
    while (::write(kReportFd, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

// ---- client mode ----

int RunClient(int client, std::uint32_t port, std::uint32_t ownPort)
{
    const std::string address = ClientAddress(client);
    SetObjectServerBindAddress(address.c_str());
    SetClientSocketBindAddress(address.c_str());
    ReadClientHostList();
    MOStatusHandle status;
    // A port of its own: the agent names a client's object server by host
    // and port, and every client address is named alike.
    MOSocketServer* server = StartObjectServer(ownPort, status);
    if (!server || status.HasError()) {
        Tell(client, kFailed);
        return 1;
    }
    server->StartServerThreads();

    std::mutex mutex;
    std::int32_t held = -1;
    SetControllerEventSink([&](const MOControllerEvent& event) {
        auto* controller = MOCast<CMOController>(event.object);
        if (event.code != 0x112 || !controller)
            return;
        MOStatusHandle s;
        const std::int32_t rate = controller->GetRebuildRate(s);
        std::lock_guard<std::mutex> lock(mutex);
        if (rate != held) {
            held = rate;
            Tell(client, rate);
        }
    });
    ConnectionHandler credentials(FNCString(hd::bench::kAgentHost),
                                  new PasswordCacheEntry(hd::bench::kAgentPassword));
    std::unique_ptr<CMOSocketAgentProxy> proxy(
        ConnectSystemObjects(FNCString(hd::bench::kAgentHost), port, &credentials, status));
    Tell(client, proxy && !status.HasError() ? kReady : kFailed);

    // Until the benchmark closes its end of standard input. The changer's
    // input brings the rebuild rates to set.
    for (;;) {
        std::uint8_t rate = 0;
        const ssize_t r = ::read(0, &rate, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        CMOController* controller = proxy ? proxy->CopyControllers().First() : nullptr;
        const std::int64_t start = Now();
        MOStatusHandle s;
        if (controller)
            controller->SetRebuildRate(rate, s);
        const std::int64_t answered = Now();
        Tell(client, kStarted, start);
        Tell(client, controller && !s.HasError() ? kAnswered : kRefused, answered);
    }
    SetControllerEventSink({});
    proxy.reset();
    StopObjectServer();
    return 0;
}

// ---- the benchmark ----

// The 64 client processes and the pipes to them; reaped by the destructor.
class Clients {
public:
    explicit Clients(std::uint32_t port)
    {
        int control[2], command[2], report[2];
        if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(command, O_CLOEXEC) != 0 ||
            ::pipe2(report, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipes");
        control_ = control[1];
        command_ = command[1];
        report_ = report[0];
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            throw std::runtime_error("no program path");
        std::set<std::uint16_t> ports;
        while (ports.size() < static_cast<std::size_t>(kClients))
            ports.insert(hd::bench::FreePort());
        auto own = ports.begin();
        for (int i = 0; i < kClients; ++i, ++own) {
            const pid_t pid = hd::bench::Spawn({self, "--client", std::to_string(i), std::to_string(port),
                                                std::to_string(*own)},
                                               {{i == 0 ? command[0] : control[0], 0}, {report[1], kReportFd}});
            if (pid > 0)
                pids_.push_back(pid);
        }
        ::close(control[0]);
        ::close(command[0]);
        ::close(report[1]);
        try {
            AwaitReady();
        } catch (...) {
            Reap();
            throw;
        }
    }

    ~Clients() { Reap(); }

    // Asks the changer (client 0) to set the controller's rebuild rate.
    bool Change(std::uint8_t rate) { return ::write(command_, &rate, 1) == 1; }
    // The rate the clients held when they opened the agent; -1 if unknown.
    std::int32_t InitialRate() const { return initial_; }

    Clients(const Clients&) = delete;
    Clients& operator=(const Clients&) = delete;

    // The next record, or false when none came by the deadline.
    bool Read(Record& record, std::int64_t deadline)
    {
        std::size_t got = 0;
        while (got < sizeof record) {
            const std::int64_t left = (deadline - Now()) / 1'000'000;
            if (left <= 0)
                return false;
            pollfd p{report_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            const ssize_t r = ::read(report_, reinterpret_cast<char*>(&record) + got, sizeof record - got);
            if (r == 0)
                return false;
            if (r > 0)
                got += static_cast<std::size_t>(r);
        }
        return true;
    }

private:
    // Every client opened, within 30 s.
    void AwaitReady()
    {
        if (static_cast<int>(pids_.size()) != kClients)
            throw std::runtime_error("a client did not start");
        int ready = 0;
        const std::int64_t deadline = Now() + 30'000'000'000LL;
        Record record{};
        while (ready < kClients && Read(record, deadline)) {
            if (record.value == kFailed)
                throw std::runtime_error("client " + std::to_string(record.client) + " could not open the agent");
            if (record.value == kReady)
                ++ready;
            else if (record.value >= 0)
                initial_ = record.value;
        }
        if (ready < kClients)
            throw std::runtime_error("only " + std::to_string(ready) + " clients opened the agent");
    }

    // Closing their standard input ends the clients; one that has not ended
    // within 10 s is killed.
    void Reap()
    {
        ::close(command_);
        ::close(control_);
        const std::int64_t deadline = Now() + 10'000'000'000LL;
        for (pid_t pid : pids_) {
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (Now() > deadline) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ::close(report_);
        pids_.clear();
        command_ = control_ = report_ = -1;
    }

    std::vector<pid_t> pids_;
    std::int32_t initial_ = -1;
    int command_ = -1;
    int control_ = -1;
    int report_ = -1;
};

Clients* clients = nullptr;
// Per change: the time until all 64 had it, and until each had it; the
// change's own round trip; all in milliseconds.
std::vector<double> allHave, eachHas, roundTrips;
int missed = 0;

void ChangeReachesUpdaters(benchmark::State& state)
{
    static const std::uint8_t kRates[] = {11, 22, 33};
    std::size_t next = kRates[0] == clients->InitialRate() ? 1 : 0;
    for (auto _ : state) {
        const std::uint8_t rate = kRates[next];
        next = (next + 1) % 3;
        if (!clients->Change(rate)) {
            state.SkipWithError("the changer is gone");
            return;
        }
        std::vector<std::int64_t> has(kClients, 0);
        int count = 0;
        std::int64_t start = 0, answered = 0;
        Record record{};
        const std::int64_t deadline = Now() + 5'000'000'000LL;
        while ((count < kClients || !answered) && clients->Read(record, deadline)) {
            if (record.value == kRefused) {
                state.SkipWithError("the change was refused");
                return;
            }
            if (record.client < 0 || record.client >= kClients)
                continue;
            if (record.value == kStarted)
                start = record.nanoseconds;
            else if (record.value == kAnswered)
                answered = record.nanoseconds;
            else if (record.value == rate && !has[record.client]) {
                has[record.client] = record.nanoseconds;
                ++count;
            }
        }
        if (count < kClients || !answered) {
            missed += kClients - count;
            state.SkipWithError("a change did not reach every updater within 5 s");
            return;
        }
        const std::int64_t last = *std::max_element(has.begin(), has.end());
        for (std::int64_t at : has)
            eachHas.push_back((at - start) / 1e6);
        allHave.push_back((last - start) / 1e6);
        roundTrips.push_back((answered - start) / 1e6);
        state.SetIterationTime((last - start) / 1e9);
    }
}

BENCHMARK(ChangeReachesUpdaters)->Arg(kClients)->Iterations(kChanges)->UseManualTime()->Unit(benchmark::kMillisecond);

double Percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(values.size()) + 0.999999);
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--client") == 0)
        return RunClient(std::atoi(argv[2]), static_cast<std::uint32_t>(std::atoi(argv[3])),
                         static_cast<std::uint32_t>(std::atoi(argv[4])));

    hd::bench::FdOutput report = hd::bench::ReportOnRealOutput();
    benchmark::Initialize(&argc, argv);
    try {
        std::vector<std::string> addresses;
        for (int i = 0; i < kClients; i += kClients / kAddresses)
            addresses.push_back(ClientAddress(i));
        hd::bench::AgentRig rig("fanout", {ZQSIM_PROGRAM, ZQAGENT_PROGRAM}, addresses);
        const std::int64_t started = Now();
        Clients made(rig.objectPort);
        clients = &made;
        const double openSeconds = (Now() - started) / 1e9;

        benchmark::ConsoleReporter reporter(hd::bench::ConsoleOptions());
        hd::bench::RunReportingTo(reporter, report);

        char line[1024];
        std::snprintf(line, sizeof line,
                      "\n%d client processes opened the agent with their updaters in %.1f s\n"
                      "%zu rebuild-rate changes through an agent proxy (code 210 with the login); "
                      "%d deliveries missing\n"
                      "  until all %d updaters had applied it:       p50 %.2f ms, p99 %.2f ms, max %.2f ms "
                      "(p99 at most 100 ms expected)\n"
                      "  until each single updater had applied it:   p50 %.2f ms, p99 %.2f ms\n"
                      "  the change's own request and reply:        p50 %.2f ms, p99 %.2f ms\n",
                      kClients, openSeconds, allHave.size(), missed, kClients, Percentile(allHave, 0.5),
                      Percentile(allHave, 0.99), Percentile(allHave, 1.0), Percentile(eachHas, 0.5),
                      Percentile(eachHas, 0.99), Percentile(roundTrips, 0.5), Percentile(roundTrips, 0.99));
        report << line;
        const bool measured = missed == 0 && !allHave.empty();
        if (!measured)
            report << "fanout bench: NOT MEASURED: " << missed << " deliveries missing\n";
        report.flush();
        clients = nullptr;
        benchmark::Shutdown();
        return measured ? 0 : 1;
    } catch (const std::exception& e) {
        report << "fanout bench: " << e.what() << "\n";
        return 1;
    }
}
