#pragma once
// What the benchmark programs that measure an exchange against loopback TCP
// share: the raw ping-pong peer, the reporter that keeps each run's median,
// and a report on the real standard output while the trace lines of the code
// measured go to /dev/null.
#include "bench/BenchRatios.h"
#include "bench/BenchRig.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <map>
#include <string>
#include <vector>

namespace hd::bench {

inline bool SendAll(int fd, const char* p, std::size_t n)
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

inline bool ReceiveAll(int fd, char* p, std::size_t n)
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

// The peer of an exchange: one request of `requestSize` bytes out, one reply
// of `replySize` bytes back, the echoing side in a process of its own as the
// agent is.
inline void RawPingPong(benchmark::State& state, std::size_t requestSize, std::size_t replySize)
{
    std::uint16_t port = 0;
    const int listener = BindLoopback(SOCK_STREAM, port, 1);
    if (listener < 0) {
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
    const int fd = Connect(port);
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

// Keeps each benchmark's real time per iteration ("name" or "name/args"): the
// median of the repetitions where there are some, else the one run.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(ConsoleOptions()) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                ++FailedRuns();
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

// Keeps each run's real time per iteration by its whole name (the last run of
// a name).
class RunTimeReporter : public benchmark::ConsoleReporter {
public:
    RunTimeReporter() : ConsoleReporter(ConsoleOptions()) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                ++FailedRuns();
            else
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// Runs the benchmarks the command line names, `reporter` writing its
// report and its errors to `report`.
template <class Reporter>
void RunReportingTo(Reporter& reporter, std::ostream& report)
{
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

// A stream that writes straight to a file descriptor. It shares the
// descriptor's open file (and so its offset and append mode) with whoever
// else writes there: output redirected to a file by the shell goes on where
// the programs before it stopped, and nothing is reopened or truncated.
class FdOutput : public std::ostream {
public:
    explicit FdOutput(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }
    ~FdOutput() override
    {
        buffer_.pubsync();
        buffer_.Close();
    }
    FdOutput(const FdOutput&) = delete;
    FdOutput& operator=(const FdOutput&) = delete;

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd) : fd_(fd) { setp(data_, data_ + sizeof data_); }
        void Close()
        {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
        }

    protected:
        int_type overflow(int_type c) override
        {
            if (!Drain())
                return traits_type::eof();
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                *pptr() = traits_type::to_char_type(c);
                pbump(1);
            }
            return traits_type::not_eof(c);
        }
        int sync() override { return Drain() ? 0 : -1; }

    private:
        bool Drain()
        {
            const char* p = pbase();
            std::size_t left = static_cast<std::size_t>(pptr() - pbase());
            while (left > 0 && fd_ >= 0) {
                const ssize_t n = ::write(fd_, p, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            setp(data_, data_ + sizeof data_);
            return left == 0;
        }
        int fd_;
        char data_[4096];
    };
    Buffer buffer_;
};

// The stream of the report, on the real standard output (a duplicate of
// descriptor 1, written through as it is); from here on the standard output
// itself goes to /dev/null (the trace lines).
inline FdOutput ReportOnRealOutput()
{
    ReportIsTerminal(); // asked while descriptor 1 is still the real output
    std::fflush(stdout);
    const int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
    return FdOutput(saved);
}

// benchmark::Initialize with the runs interleaved at random: a change of the
// machine's load falls on the code and its peer alike.
inline void InitializeInterleaved(int argc, char** argv)
{
    static std::vector<char*> args;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.assign(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
}

} // namespace hd::bench
