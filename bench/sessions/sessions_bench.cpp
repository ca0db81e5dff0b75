// One change notice of a whole controller (the default emulated controller's
// record, as a status change publishes it) broadcast to 64 registered updater
// servers: the time until every one of them has it, against its peer, the
// same bytes written to 64 raw loopback TCP connections and read by a thread
// each. Prints the figure; one publish should reach all 64 within 100 ms.
//
// Agent and applet share the process here; their trace lines go to /dev/null
// and the report to the real standard output.
#include "bench/AgentRig.h"
#include "bench/BenchReport.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/remote/MOUpdaterServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kUpdaters = 64;

// Counts the notices of all updaters.
class Counter : public MONoticeReceiver {
public:
    void HandleNotice(MORequestMessage&, MOStatusHandle&) override { Bump(); }
    void Bump()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
    }
    void WaitFor(long target)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return count >= target; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    long count = 0;
};

struct Rig {
    // The updaters register from four addresses (an agent keeps 16 sessions
    // per client address), all of them named as the agent's client; the
    // agent has no password.
    Rig() : local("sessions", hd::zq410::MakeEmulator("default", ""),
                  {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, "")
    {
        MOStatusHandle status;
        applet.SetMaxConnections(2 * kUpdaters);
        applet.SetMaxConnectionsPerPeer(2 * kUpdaters); // every session comes from this host
        applet.Start(0, status, "0.0.0.0");
        applet.StartServerThreads();
        const MOObjectAddress agentAddress(kMOAgentServerType, server->GetName(), kMOAgentServerType);
        std::unique_ptr<MOClientSocket> socket;
        MOStatusHandle io;
        for (int i = 0; i < kUpdaters; ++i) {
            if (i % 16 == 0) {
                socket = std::make_unique<MOClientSocket>("127.0.0.1", server->GetPort(), io);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = inet_addr(("127.0.0." + std::to_string(2 + i / 16)).c_str());
                ::bind(socket->GetHandle(), reinterpret_cast<sockaddr*>(&from), sizeof from);
                socket->Connect(io);
            }
            auto proxy = std::make_unique<CMOAgent>();
            proxy->SetHostName(FNCString(hd::bench::kAgentHost));
            const MOObjectAddress self(kMOAgentServerType, ("system" + std::to_string(i) + ":1").c_str(),
                                       kMOAgentServerType);
            proxy->SetAddress(&self);
            auto updater = std::make_unique<CMOSocketUpdaterServer>(applet, *proxy, counter, status);
            auto* message = new MORequestMessage(agentAddress, *updater->GetAddress(), kMOAgentRegisterUpdater);
            if (ExchangeMessage(*socket, message, io) >= 0)
                ReadReplyError(message->GetInStream(), io);
            delete message;
            if (io.HasError() || status.HasError())
                throw std::runtime_error("an updater did not register");
            proxies.push_back(std::move(proxy));
            updaters.push_back(std::move(updater));
        }
        CMOControllerList controllers = local.agent->GetControllers();
        controller = controllers[0];
    }

    ~Rig()
    {
        StopObjectServer();
        applet.Stop();
        updaters.clear();
    }

    // The notice a status change publishes: the controller's record.
    MORequestMessage* Notice() const
    {
        auto* notice = new MORequestMessage(*controller);
        WriteObjectFields(*notice->GetOutStream(), *controller);
        return notice;
    }

    hd::bench::LocalAgent local;
    MOSocketServer* server = local.server;
    MOSocketServer applet;
    Counter counter;
    std::vector<std::unique_ptr<CMOAgent>> proxies;
    std::vector<std::unique_ptr<CMOSocketUpdaterServer>> updaters;
    CMOController* controller = nullptr;
};

Rig* rig = nullptr;
std::size_t noticeSize = 0;

void PublishTo64Updaters(benchmark::State& state)
{
    long expected = rig->counter.count;
    for (auto _ : state) {
        MOStatusHandle status;
        rig->server->BroadcastToSessions(rig->Notice(), status);
        expected += kUpdaters;
        rig->counter.WaitFor(expected);
    }
}

using hd::bench::SendAll;

// The peer: the notice's bytes written to 64 connections, each read whole by a thread of its own.
void RawFanOut64(benchmark::State& state)
{
    std::uint16_t port = 0;
    const int listener = hd::bench::BindLoopback(SOCK_STREAM, port, kUpdaters);
    std::vector<int> senders;
    for (int i = 0; i < kUpdaters; ++i)
        senders.push_back(hd::bench::Connect(port));
    Counter counter;
    std::vector<std::thread> readers;
    for (int i = 0; i < kUpdaters; ++i) {
        const int fd = ::accept(listener, nullptr, nullptr);
        readers.emplace_back([fd, &counter] {
            std::vector<char> frame(noticeSize);
            for (;;) {
                std::size_t got = 0;
                while (got < frame.size()) {
                    const ssize_t r = ::recv(fd, frame.data() + got, frame.size() - got, 0);
                    if (r <= 0) {
                        ::close(fd);
                        return;
                    }
                    got += static_cast<std::size_t>(r);
                }
                counter.Bump();
            }
        });
    }
    ::close(listener);
    const std::string frame(noticeSize, 'n');
    long expected = 0;
    for (auto _ : state) {
        for (int fd : senders)
            SendAll(fd, frame.data(), frame.size());
        expected += kUpdaters;
        counter.WaitFor(expected);
    }
    for (int fd : senders)
        ::close(fd);
    for (std::thread& t : readers)
        t.join();
}

BENCHMARK(RawFanOut64)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PublishTo64Updaters)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The report goes to the real standard output; trace lines to /dev/null.
    hd::bench::FdOutput report = hd::bench::ReportOnRealOutput();
    benchmark::Initialize(&argc, argv);
    try {
        auto made = std::make_unique<Rig>();
        rig = made.get();
        std::unique_ptr<MORequestMessage> notice(made->Notice());
        noticeSize = notice->GetLength();
        hd::bench::RunTimeReporter reporter;
        hd::bench::RunReportingTo(reporter, report);
        const auto publish = reporter.times.find("PublishTo64Updaters/real_time");
        const auto raw = reporter.times.find("RawFanOut64/real_time");
        if (publish != reporter.times.end() && raw != reporter.times.end()) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "one publish (%zu-byte record) reaches %d updaters in %.2f ms (at most 100 ms expected); "
                          "raw loopback TCP fan-out of the same bytes: %.2f ms\n",
                          noticeSize, kUpdaters, publish->second, raw->second);
            report << line;
        }
        made.reset();
    } catch (const std::exception& e) {
        report << "sessions bench: " << e.what() << "\n";
        return 1;
    }
    return hd::bench::FailedRuns() > 0 ? 1 : 0;
}
