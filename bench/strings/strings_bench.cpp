// FNCString against std::string: copy, assignment, appending short pieces,
// searching and hashing, for texts of 8, 64 and 4096 characters.
#include "foundation/FNCString.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace {

std::string Source(std::size_t n, char salt = 'a')
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += char(salt + i % 23);
    return s;
}

constexpr const char kPiece[] = "piece-8!";

template <class S>
S Make(const std::string& s)
{
    return S(s.data(), s.size());
}

template <class S>
void Copy(benchmark::State& st)
{
    const S src = Make<S>(Source(std::size_t(st.range(0))));
    for (auto _ : st) {
        S copy(src);
        benchmark::DoNotOptimize(copy);
    }
}

template <class S>
void Assign(benchmark::State& st)
{
    const S a = Make<S>(Source(std::size_t(st.range(0)), 'a'));
    const S b = Make<S>(Source(std::size_t(st.range(0)), 'b'));
    S target = a;
    for (auto _ : st) {
        target = b;
        benchmark::DoNotOptimize(target);
        target = a;
        benchmark::DoNotOptimize(target);
    }
    st.SetItemsProcessed(st.iterations() * 2);
}

void AppendFN(benchmark::State& st)
{
    const auto n = std::size_t(st.range(0));
    for (auto _ : st) {
        FNCString s;
        while (s.Length() < n)
            s.Append(kPiece, 8);
        benchmark::DoNotOptimize(s);
    }
}

void AppendStd(benchmark::State& st)
{
    const auto n = std::size_t(st.range(0));
    for (auto _ : st) {
        std::string s;
        while (s.size() < n)
            s.append(kPiece, 8);
        benchmark::DoNotOptimize(s);
    }
}

// Appends one short piece to a string of the given length and cuts it off
// again: the steady state of a string that is edited in place.
void AppendInPlaceFN(benchmark::State& st)
{
    FNCString s = Make<FNCString>(Source(std::size_t(st.range(0))));
    const FNSize n = s.Length();
    for (auto _ : st) {
        s.Append(kPiece, 8);
        s.RemoveFrom(n);
        benchmark::DoNotOptimize(s);
    }
}

void AppendInPlaceStd(benchmark::State& st)
{
    std::string s = Source(std::size_t(st.range(0)));
    const std::size_t n = s.size();
    for (auto _ : st) {
        s.append(kPiece, 8);
        s.resize(n);
        benchmark::DoNotOptimize(s);
    }
}

// The pattern sits at the end: the search walks the whole text.
void IndexOfFN(benchmark::State& st)
{
    FNCString s = Make<FNCString>(Source(std::size_t(st.range(0))));
    s.Append("xyz");
    for (auto _ : st)
        benchmark::DoNotOptimize(s.IndexOf("xyz", 3, 0, FNCString::Exact));
}

void IndexOfStd(benchmark::State& st)
{
    std::string s = Source(std::size_t(st.range(0)));
    s += "xyz";
    for (auto _ : st)
        benchmark::DoNotOptimize(s.find("xyz", 0, 3));
}

void HashFN(benchmark::State& st)
{
    const FNCString s = Make<FNCString>(Source(std::size_t(st.range(0))));
    for (auto _ : st)
        benchmark::DoNotOptimize(s.Hash());
}

void HashStd(benchmark::State& st)
{
    const std::string s = Source(std::size_t(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(std::hash<std::string>()(s));
}

#define SIZES ->Arg(8)->Arg(64)->Arg(4096)
BENCHMARK(Copy<FNCString>) SIZES;
BENCHMARK(Copy<std::string>) SIZES;
BENCHMARK(Assign<FNCString>) SIZES;
BENCHMARK(Assign<std::string>) SIZES;
BENCHMARK(AppendFN) SIZES;
BENCHMARK(AppendStd) SIZES;
BENCHMARK(AppendInPlaceFN) SIZES;
BENCHMARK(AppendInPlaceStd) SIZES;
BENCHMARK(IndexOfFN) SIZES;
BENCHMARK(IndexOfStd) SIZES;
BENCHMARK(HashFN) SIZES;
BENCHMARK(HashStd) SIZES;

} // namespace

BENCHMARK_MAIN();
