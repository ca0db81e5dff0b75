// The agent's outputs against their peers:
//  - a trap (encoded, the client list walked, sent) to a local UDP socket
//    against a raw sendto loop of a datagram of the same size; at least half
//    of the raw rate is expected;
//  - event messages through the forwarder (queued, taken by its thread, one
//    connection each, delivered once the listener closed after reading) to a
//    local listener against a raw loop of the same message that waits for the
//    same close; at least 70% of the raw rate is expected.
// Prints the ratios of their median rates after the runs.
#include "bench/BenchReport.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/net/Resolver.h"
#include "zqlink/agent/EventForwarderThread.h"
#include "zqlink/agent/SnmpTrapSender.h"
#include "zqlink/agent/TrapGeneratorThread.h"
#include "zqlink/remote/ClientHostList.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// A UDP socket that drains what arrives.
class UdpDrain {
public:
    UdpDrain()
    {
        fd_ = hd::bench::BindLoopback(SOCK_DGRAM, port_);
        // Drained in batches, never waited on: a sender pays for no wake-ups,
        // whatever its rate.
        thread_ = std::thread([this] {
            char buffer[2048];
            while (!stop_) {
                while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~UdpDrain()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A TCP listener that reads every connection to its end and counts them.
class Listener {
public:
    Listener()
    {
        fd_ = hd::bench::BindLoopback(SOCK_STREAM, port_, 1024);
        thread_ = std::thread([this] {
            char buffer[512];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) != 1)
                    continue;
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    continue;
                while (::recv(c, buffer, sizeof buffer, 0) > 0) {
                }
                ::close(c);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++count_;
                }
                changed_.notify_all();
            }
        });
    }
    ~Listener()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }
    std::uint64_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    void WaitFor(std::uint64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
};

std::unique_ptr<UdpDrain> udp;
std::unique_ptr<Listener> listener;
std::size_t trapSize = 0;
const std::string kMessageText = "\\\\.\\scsi0";

// The trap the trap thread sends for a failed device.
struct DeviceTrap {
    std::uint32_t enterpriseArcs[kTrapMaxArcs];
    TrapTextBinding bindings[3];
    TrapVarBindList list;
    TrapOid enterprise;

    DeviceTrap()
    {
        enterprise = TrapOid{enterpriseArcs, BuildTrapEnterpriseOid(enterpriseArcs, kTrapMaxArcs), 4};
        const char* texts[] = {"\\\\.\\scsi0", "Physical Device Event - Warning",
                               "[Controller \\\\.\\scsi0:] Device at     channel 1: target 1 FAILED. "};
        for (int i = 0; i < 3; ++i) {
            BuildTextVarBind(i, texts[i], bindings[i]);
            AppendVarBind(list, bindings[i].bind);
        }
    }
};

void RawSendto(benchmark::State& state)
{
    hd::bench::UdpSender sender(udp->Port());
    const std::string datagram(trapSize, 'x');
    for (auto _ : state)
        if (!sender.Send(datagram))
            state.SkipWithError("sendto failed");
}

void TrapSend(benchmark::State& state)
{
    DeviceTrap trap;
    std::int32_t detail = 0;
    for (auto _ : state)
        if (SnmpTrapSend(1, "public", 6, trap.enterprise, 6, 513, trap.list, &detail) != kSnmpTrapDone)
            state.SkipWithError("the trap was not sent");
}

void RawConnectSendClose(benchmark::State& state)
{
    const sockaddr_in to = hd::bench::Loopback(listener->Port());
    const std::string message = "benchhost " + kMessageText + " 10000000002";
    std::uint64_t sent = listener->Count();
    const std::uint64_t first = sent;
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
            ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
            state.SkipWithError("the raw message was not sent");
        // Delivered, as the forwarder counts it: the listener closed after reading.
        ::shutdown(fd, SHUT_WR);
        char reply[64];
        while (::recv(fd, reply, sizeof reply, 0) > 0) {
        }
        ::close(fd);
        // As for the forwarder: the last one is awaited inside the loop.
        if (++sent - first == static_cast<std::uint64_t>(state.max_iterations))
            listener->WaitFor(sent);
    }
}

// One forwarder for every run, as the agent keeps it.
std::unique_ptr<EventForwarderThread> forwarder;

void Forwarded(benchmark::State& state)
{
    if (!forwarder) {
        state.SkipWithError("the forwarder did not start");
        return;
    }
    std::uint64_t sent = listener->Count();
    const std::uint64_t first = sent;
    for (auto _ : state) {
        ForwardEvent event;
        event.active = 1;
        event.slot0 = 1;
        event.items.emplace_back(1, 2);
        event.items.emplace_back(10, 2);
        forwarder->PostEvent(kMessageText.c_str(), event);
        // The last message is awaited inside the timed loop.
        if (++sent - first == static_cast<std::uint64_t>(state.max_iterations))
            listener->WaitFor(sent);
    }
}

// Loopback connections now and then wait a second for a SYN sent again, which
// would swamp either side's rate: the connection runs are short and repeated,
// and their medians compared.
BENCHMARK(RawSendto)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(TrapSend)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(RawConnectSendClose)->UseRealTime()->Iterations(200)->Repetitions(21)->ReportAggregatesOnly(true);
BENCHMARK(Forwarded)->UseRealTime()->Iterations(200)->Repetitions(21)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    hd::bench::TempDataRoot home("outputs");
    auto resolver = std::make_shared<hd::net::TableResolver>("benchhost");
    resolver->AddHost("benchhost", "127.0.0.1");
    hd::net::SetResolver(resolver);
    udp = std::make_unique<UdpDrain>();
    listener = std::make_unique<Listener>();

    // The trap destination and the event service's port.
    const std::string list = home.File("zqclient.ini");
    std::ofstream(list) << "benchhost|2|0\n";
    setenv("ZQ410CLNT", list.c_str(), 1);
    ReadClientHostList();
    std::string services;
    {
        std::ifstream in(hd::ServicesFile());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("vodiz", 0) != 0)
                services += line + "\n";
    }
    std::ofstream(hd::ServicesFile()) << services << "vodiz\t" << listener->Port() << "/tcp\n";
    SnmpTrapSetPort(udp->Port());
    std::int32_t detail = 0;
    if (SnmpTrapOpen(&detail) != kSnmpTrapDone) {
        std::fprintf(stderr, "outputs bench: the trap sender did not open (%d)\n", detail);
        return 1;
    }
    {
        DeviceTrap trap;
        std::uint8_t buffer[kTrapBufferSize];
        std::uint8_t* start = nullptr;
        const std::uint8_t agent[] = {127, 0, 0, 1};
        trapSize = EncodeTrapPdu(buffer, sizeof buffer, "public", 6, trap.enterprise, 6, 513, trap.list, agent, 0,
                                 &start);
    }

    {
        MOStatusHandle status;
        auto made = std::make_unique<EventForwarderThread>(status);
        if (status.IsEmpty() && made->Start()) {
            ClientHostEntry host;
            host.name = FNCString("benchhost");
            host.number = 1;
            made->SetHosts({host});
            forwarder = std::move(made);
        }
    }

    hd::bench::RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    forwarder.reset();
    auto median = [&](const char* name) {
        for (const auto& [key, time] : reporter.times)
            if (key.rfind(std::string(name) + "/", 0) == 0 && key.size() > 7 &&
                key.compare(key.size() - 7, 7, "_median") == 0)
                return time;
        return 0.0;
    };
    auto ratio = [&](const char* ours, const char* raw) {
        const double o = median(ours), r = median(raw);
        return o > 0 && r > 0 ? r / o * 100.0 : -1.0;
    };
    std::printf("traps run at %.0f%% of a raw sendto loop (%zu-byte datagrams; at least 50%% expected)\n",
                ratio("TrapSend", "RawSendto"), trapSize);
    std::printf("forwarded messages run at %.0f%% of a raw connect-send-close loop (at least 70%% expected)\n",
                ratio("Forwarded", "RawConnectSendClose"));
    SnmpTrapClose();
    listener.reset();
    udp.reset();
    return hd::bench::FailedRuns() > 0 ? 1 : 0;
}
