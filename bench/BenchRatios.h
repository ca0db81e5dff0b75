#pragma once
// The main() of a benchmark program that compares our code with its peer: it
// runs every benchmark as usual (the console table) and then prints, one line
// per case, the ratio of our time to the peer's (below 1 is faster), so a
// reader need not divide. A case is a pair of runs whose names differ only in
// the type named in angle brackets: "Copy<FNCString>/8" against
// "Copy<std::string>/8". With repetitions, the medians are compared. CPU
// times are compared, or real times for a peer that runs in another process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace hd::bench {

// Runs that ended in an error (SkipWithError) so far: a program with one
// ends non-zero, since it did not measure.
inline int& FailedRuns()
{
    static int failed = 0;
    return failed;
}

// Whether the report goes to a terminal: asked once, before a program sends
// its standard output elsewhere (see ReportOnRealOutput).
inline bool ReportIsTerminal()
{
    static const bool terminal = ::isatty(STDOUT_FILENO) != 0;
    return terminal;
}

// The console table's options: colours only on a terminal.
inline benchmark::ConsoleReporter::OutputOptions ConsoleOptions()
{
    return ReportIsTerminal() ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own console table.
    RatioReporter(std::string ours, std::string peer, bool realTime = false)
        : ConsoleReporter(ReportIsTerminal() ? OO_Color : OO_None), ours_("<" + ours + ">"),
          peer_("<" + peer + ">"), realTime_(realTime)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                ++FailedRuns();
                continue;
            }
            // One figure a benchmark: its median when repeated, else its run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single)
                continue;
            const std::string name = run.run_name.str();
            if (!times_.count(name))
                order_.push_back(name);
            times_[name] = {realTime_ ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime(), run.time_unit};
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nratio of " << Bare(ours_) << " time to " << Bare(peer_) << " time (" << (realTime_ ? "real" : "CPU")
            << "; below 1 is faster):\n";
        for (const std::string& name : order_) {
            const Time& time = times_.at(name);
            const auto at = name.find(ours_);
            if (at == std::string::npos)
                continue;
            std::string peerName = name;
            peerName.replace(at, ours_.size(), peer_);
            const auto peer = times_.find(peerName);
            if (peer == times_.end() || peer->second.value <= 0 || peer->second.unit != time.unit)
                continue;
            std::string label = name;
            label.erase(at, ours_.size());
            char line[160];
            std::snprintf(line, sizeof line, "  %-24s %6.2f   (%.2f against %.2f %s)\n", label.c_str(),
                          time.value / peer->second.value, time.value, peer->second.value,
                          benchmark::GetTimeUnitString(time.unit));
            out << line;
        }
        out.flush();
    }

private:
    struct Time {
        double value;
        benchmark::TimeUnit unit;
    };

    static std::string Bare(const std::string& bracketed) { return bracketed.substr(1, bracketed.size() - 2); }

    std::string ours_;
    std::string peer_;
    bool realTime_;
    std::map<std::string, Time> times_;
    std::vector<std::string> order_; // as the benchmarks ran
};

inline int RunWithRatios(int argc, char** argv, const char* ours, const char* peer, bool realTime = false)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(ours, peer, realTime);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return FailedRuns() > 0 ? 1 : 0;
}

} // namespace hd::bench
