// Code 221 (the controller's memory size) through the whole agent path (client
// socket, frame, object server, peer check, challenge, routing to the
// controller server, reply) against its peer: a raw loopback TCP ping-pong of
// the same request and reply sizes. Prints the ratio of their rates; the agent
// path should reach at least half of the raw rate.
//
// The agent runs in a process of its own, as it would on a managed host, with
// its trace lines going to /dev/null; so do the client's. The report goes to
// the real standard output.
#include "bench/AgentRig.h"
#include "bench/BenchReport.h"
#include "zqlink/remote/SocketErrors.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the client knows of the agent process.
std::uint32_t agentPort = 0;
MOObjectAddress agentAddress;
MOObjectAddress controllerAddress;
// Frame sizes of one 221 exchange, measured before the runs.
std::size_t requestSize = 0;
std::size_t replySize = 0;

void Code221(benchmark::State& state)
{
    MOStatusHandle status;
    MOClientSocket socket(hd::bench::kAgentHost, agentPort, status);
    socket.Connect(status);
    if (status.HasError()) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        MORequestMessage* message = new MORequestMessage(agentAddress, controllerAddress, 221);
        MOStatusHandle s;
        std::uint32_t memory = 0;
        if (ExchangeMessage(socket, message, s) < 0 || ReadReplyError(message->GetInStream(), s) ||
            !message->GetInStream()->Get(memory)) {
            delete message;
            state.SkipWithError("221 failed");
            return;
        }
        benchmark::DoNotOptimize(memory);
        delete message;
    }
}

// The peer: one request of the 221 frame's size out, one reply of its size
// back, the echoing side in a process of its own as the agent is.
void RawPingPong(benchmark::State& state) { hd::bench::RawPingPong(state, requestSize, replySize); }

// Five times each, the runs interleaved at random: a change of the machine's
// load falls on both alike.
BENCHMARK(RawPingPong)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Code221)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The frame sizes of one 221 exchange.
void MeasureFrames()
{
    auto* message = new MORequestMessage(agentAddress, controllerAddress, 221);
    message->WriteLengthPrefix();
    requestSize = message->GetLength();
    MOStatusHandle status;
    MOClientSocket socket(hd::bench::kAgentHost, agentPort, status);
    socket.Connect(status);
    if (ExchangeMessage(socket, message, status) >= 0)
        if (const std::vector<char>* body = message->GetReceivedBody())
            replySize = 4 + body->size();
    delete message;
}

} // namespace

namespace {

// The agent process: serves until its parent closes `keep`; first writes the
// port, the agent's and the controller's addresses to `ready`, one a line.
[[noreturn]] void RunAgent(int ready, int keep)
{
    int code = 0;
    try {
        hd::bench::LocalAgent made("agent", std::make_shared<hd::zq410::Emulator>());
        const std::string announce = std::to_string(made.server->GetPort()) + "\n" + made.AgentAddress().GetText() +
                                     "\n" + made.controller->GetAddress()->GetText() + "\n";
        if (::write(ready, announce.data(), announce.size()) != static_cast<ssize_t>(announce.size()))
            code = 1;
        ::close(ready);
        char c;
        while (::read(keep, &c, 1) > 0) {
        }
    } catch (const std::exception&) {
        code = 1;
    }
    std::_Exit(code);
}

bool ReadLine(int fd, std::string& line)
{
    line.clear();
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // The report goes to the real standard output; trace lines to /dev/null.
    hd::bench::FdOutput report = hd::bench::ReportOnRealOutput();
    hd::bench::InitializeInterleaved(argc, argv);

    int ready[2];
    int keep[2];
    if (::pipe(ready) != 0 || ::pipe(keep) != 0)
        return 1;
    const pid_t agent = ::fork();
    if (agent == 0) {
        ::close(ready[0]);
        ::close(keep[1]);
        RunAgent(ready[1], keep[0]);
    }
    ::close(ready[1]);
    ::close(keep[0]);
    std::string port, agentText, controllerText;
    if (agent < 0 || !ReadLine(ready[0], port) || !ReadLine(ready[0], agentText) ||
        !ReadLine(ready[0], controllerText)) {
        report << "agent bench: the agent did not start\n";
        return 1;
    }
    ::close(ready[0]);
    agentPort = static_cast<std::uint32_t>(std::stoul(port));
    agentAddress = MOObjectAddress(FNCString(agentText.c_str()));
    controllerAddress = MOObjectAddress(FNCString(controllerText.c_str()));
    auto resolver = std::make_shared<hd::net::TableResolver>("benchclient");
    resolver->AddHost(hd::bench::kAgentHost, "127.0.0.1");
    hd::net::SetResolver(resolver);

    MeasureFrames();
    hd::bench::MedianReporter reporter;
    hd::bench::RunReportingTo(reporter, report);
    const auto raw = reporter.times.find("RawPingPong");
    const auto code221 = reporter.times.find("Code221");
    if (raw != reporter.times.end() && code221 != reporter.times.end() && code221->second > 0) {
        char line[240];
        std::snprintf(line, sizeof line,
                      "\nratio of code 221 time to raw loopback TCP ping-pong time (real; medians): %.2f\n"
                      "  code 221 runs at %.0f%% of the raw rate (%zu/%zu-byte frames; at least 50%% expected)\n",
                      code221->second / raw->second, raw->second / code221->second * 100.0, requestSize, replySize);
        report << line;
    }
    report.flush();
    ::close(keep[1]);
    int status = 0;
    ::waitpid(agent, &status, 0);
    hd::net::SetResolver(nullptr);
    benchmark::Shutdown();
    return hd::bench::FailedRuns() > 0 ? 1 : 0;
}
