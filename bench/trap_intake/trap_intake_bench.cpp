// The event service's SNMP intake against net-snmp's snmptrapd: the same
// pre-encoded SNMPv1 traps (the array's enterprise, one text binding) sent
// over loopback in batches, through our listener, the trap profiles and onto
// the main queue, against snmptrapd decoding and logging each trap to its
// file (counted from the log). Each iteration sends one batch and waits until
// every trap of it has arrived (or a time-out, counted as lost).
//
// Last, a burst of 50,000 traps is sent at once, as fast as one socket sends
// them, and the program reports how many were queued (all are expected).
// After the runs, traps are sent to our listener paced at the rate snmptrapd
// reached, and the program reports how many of them were queued (all are
// expected). Prints the ratios (real times) after the runs.
#include "bench/BenchRatios.h"
#include "bench/BenchRig.h"

#include "eventwarden/EventRecord.h"
#include "eventwarden/EventWarden.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/snmp/Snmp.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <fcntl.h>
#include <unistd.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 100;                          // traps an iteration
constexpr auto kBatchTimeOut = std::chrono::seconds(2); // then the rest count as lost

std::filesystem::path g_home;
double g_peerRate = 0; // traps a second snmptrapd took in its run
int g_receiveBuffer = 0; // as the system gave it to our listener
std::int64_t g_burstDroppedBySystem = 0; // at the listener's socket, as the system counted them

std::vector<std::uint8_t> ArrayTrap()
{
    hd::snmp::Trap trap;
    trap.enterprise = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1};
    trap.agentAddress = std::string("\x7f\x00\x00\x01", 4);
    trap.genericTrap = SNMP_GENERICTRAP_ENTERSPECIFIC;
    trap.specificTrap = 3;
    trap.timeStamp = 4711;
    hd::snmp::Binding binding;
    binding.name = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1, 1, 1, 1, 9};
    binding.value.type = ASN_OCTETSTRING;
    binding.value.bytes = "Arr7 Orlan22 link";
    trap.bindings.push_back(binding);
    return hd::snmp::EncodeTrap(trap);
}

using hd::bench::UdpSender;

// Sends batches, one an iteration, until `arrived` (polled) counts them all
// or the batch times out. Returns the traps lost.
template <typename Arrived>
std::int64_t SendBatches(benchmark::State& state, UdpSender& sender, const std::vector<std::uint8_t>& trap,
                         Arrived arrived)
{
    std::int64_t lost = 0;
    std::int64_t expected = arrived();
    for (auto _ : state) {
        expected += kBatch;
        sender.Burst(trap, kBatch);
        const auto deadline = Clock::now() + kBatchTimeOut;
        std::int64_t got = arrived();
        while (got < expected && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            got = arrived();
        }
        if (got < expected) {
            lost += expected - got;
            expected = got;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["lost"] = static_cast<double>(lost);
    return lost;
}

// ---------------------------------------------------------------- ours

// The service's SNMP thread and a run loop that counts what reaches the
// main queue.
class Intake {
public:
    Intake()
    {
        port_ = hd::bench::FreePort(SOCK_DGRAM);
        ::setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(port_).c_str(), 1);
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = warden::StartSnmpTrapThread(stop_);
        runLoop_ = std::thread([this] {
            while (EventRecord* event = warden::WardenApp().MainQueue().Get()) {
                delete event;
                ++queued_;
            }
        });
        // Bound once the listener answers a trap.
        UdpSender(port_).Probe(ArrayTrap(), [this] { return queued_ > 0; });
    }
    ~Intake()
    {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        warden::EndSnmpTrapThread();
        warden::WardenApp().MainQueue().Put(nullptr);
        runLoop_.join();
        CloseHandle(stop_);
    }
    std::uint16_t Port() const { return port_; }
    std::int64_t Queued() const { return queued_; }
    bool Up() const { return queued_ > 0; }

private:
    std::uint16_t port_ = 0;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
    std::thread runLoop_;
    std::atomic<std::int64_t> queued_{0};
};

void IntakeWarden(benchmark::State& state)
{
    Intake intake;
    if (!intake.Up()) {
        state.SkipWithError("the trap listener did not start");
        return;
    }
    UdpSender sender(intake.Port());
    SendBatches(state, sender, ArrayTrap(), [&] { return intake.Queued(); });
}

// ---------------------------------------------------------------- the peer

// snmptrapd in the foreground on its own port, one line a trap in its log.
class Snmptrapd {
public:
    Snmptrapd()
    {
        port_ = hd::bench::FreePort(SOCK_DGRAM);
        const std::filesystem::path conf = g_home / "snmptrapd.conf";
        std::ofstream(conf, std::ios::trunc) << "disableAuthorization yes\n";
        log_ = (g_home / "snmptrapd.log").string();
        std::filesystem::remove(log_);
        const std::string persistent = (g_home / "snmp").string();
        ::setenv("SNMP_PERSISTENT_DIR", persistent.c_str(), 1);
        const std::string listen = "udp:127.0.0.1:" + std::to_string(port_);
        const std::string confPath = conf.string();
        pid_ = hd::bench::Spawn({"snmptrapd", "-f", "-n", "-C", "-c", confPath, "-m", "", "-M", "/dev/null", "-F",
                                 "T %q\n", "-Lf", log_, listen});
        if (pid_.Pid() < 0)
            return;
        // Up once a trap shows in the log.
        UdpSender(port_).Probe(ArrayTrap(), [this] { return Logged() > 0; });
    }
    ~Snmptrapd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Up() const { return pid_.Pid() > 0 && logged_ > 0; }
    std::uint16_t Port() const { return port_; }

    // Trap lines in the log so far (read on from where the last call stopped).
    std::int64_t Logged()
    {
        if (fd_ < 0)
            fd_ = ::open(log_.c_str(), O_RDONLY);
        if (fd_ < 0)
            return 0;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                if (atLineStart_ && buffer[i] == 'T')
                    ++logged_;
                atLineStart_ = buffer[i] == '\n';
            }
        }
        return logged_;
    }

private:
    hd::bench::Child pid_;
    std::uint16_t port_ = 0;
    std::string log_;
    int fd_ = -1;
    bool atLineStart_ = true;
    std::int64_t logged_ = 0;
};

void IntakeSnmptrapd(benchmark::State& state)
{
    Snmptrapd peer;
    if (!peer.Up()) {
        state.SkipWithError("snmptrapd did not start (is net-snmp's snmptrapd installed?)");
        return;
    }
    UdpSender sender(peer.Port());
    const auto start = Clock::now();
    SendBatches(state, sender, ArrayTrap(), [&] { return peer.Logged(); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds > 0)
        g_peerRate = static_cast<double>(state.iterations() * kBatch) / seconds;
}

// ---------------------------------------------------------------- runs against a fresh intake

// Sends to a fresh intake of ours: `send(sender, trap, queued)` sends and
// waits, `queued()` telling the traps queued since it began. The traps
// queued in all, -1 where the listener did not start.
template <typename Send>
std::int64_t SendToIntake(Send send)
{
    Intake intake;
    if (!intake.Up())
        return -1;
    UdpSender sender(intake.Port());
    const std::int64_t before = intake.Queued();
    auto queued = [&] { return intake.Queued() - before; };
    send(sender, ArrayTrap(), queued);
    return queued();
}

// Sends `count` traps to our intake evenly at `rate` a second; the traps queued.
std::int64_t PacedRun(double rate, int count)
{
    return SendToIntake([&](UdpSender& sender, const std::vector<std::uint8_t>& trap, auto queued) {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            const auto due =
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / rate));
            std::this_thread::sleep_until(due);
            sender.Send(trap);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // (A trap of the start-up probe may still come in: at least `count` is no loss.)
        while (queued() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

// Sends `count` traps to our intake as fast as one socket can, with the
// service's SNMP thread and the run loop taking them meanwhile; the traps
// queued.
std::int64_t BurstRun(int count)
{
    return SendToIntake([&](UdpSender& sender, const std::vector<std::uint8_t>& trap, auto queued) {
        g_receiveBuffer = hd::snmp::TrapReceiveBufferSize();
        sender.Burst(trap, count);
        // Done when all have come, or nothing more for ten seconds (a busy
        // machine may hold the service's threads back for a while).
        std::int64_t seen = -1;
        for (auto quiet = Clock::now() + std::chrono::seconds(10); Clock::now() < quiet;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::int64_t now = queued();
            if (now != seen) {
                seen = now;
                quiet = Clock::now() + std::chrono::seconds(10);
            }
            if (now >= count)
                break;
        }
        g_burstDroppedBySystem = static_cast<std::int64_t>(hd::snmp::DroppedTraps());
    });
}

} // namespace

int main(int argc, char** argv)
{
    const hd::bench::TempDataRoot home("trap");
    g_home = home.Path();

    benchmark::RegisterBenchmark("TrapIntake<EventWarden>", IntakeWarden)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("TrapIntake<snmptrapd>", IntakeSnmptrapd)->Unit(benchmark::kMicrosecond)->UseRealTime();
    int rc = hd::bench::RunWithRatios(argc, argv, "EventWarden", "snmptrapd", true);

    if (g_peerRate > 0) {
        // Two seconds' worth at snmptrapd's rate, at least a thousand traps.
        const int count = std::max(1000, static_cast<int>(g_peerRate * 2));
        const std::int64_t queued = PacedRun(g_peerRate, count);
        std::printf("\nat snmptrapd's rate (%.0f traps/s): %lld of %d traps queued%s\n", g_peerRate,
                    static_cast<long long>(std::min<std::int64_t>(queued, count)), count,
                    queued >= count ? ", none lost" : ", SOME LOST");
        if (queued < count)
            rc = 2;
    }
    constexpr int kBurst = 50000;
    const std::int64_t queued = std::min<std::int64_t>(BurstRun(kBurst), kBurst);
    std::printf("a burst of %d traps sent at once: %lld queued, %.1f%% lost%s (receive buffer %d bytes; %lld dropped "
                "at the socket)\n",
                kBurst, static_cast<long long>(queued), 100.0 * static_cast<double>(kBurst - queued) / kBurst,
                queued >= kBurst ? ", none lost" : ", SOME LOST", g_receiveBuffer,
                static_cast<long long>(g_burstDroppedBySystem));
    if (queued < kBurst)
        rc = 2;
    return rc;
}
