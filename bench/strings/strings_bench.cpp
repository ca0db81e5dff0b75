// FNCString against std::string: copy, assignment, appending short pieces,
// searching and hashing, for texts of 8, 64 and 4096 characters.
#include "bench/BenchRatios.h"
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

// The calls that differ between the two string types.
std::size_t Size(const FNCString& s) { return s.Length(); }
std::size_t Size(const std::string& s) { return s.size(); }
void Add(FNCString& s, const char* p, std::size_t n) { s.Append(p, n); }
void Add(std::string& s, const char* p, std::size_t n) { s.append(p, n); }
void CutTo(FNCString& s, std::size_t n) { s.RemoveFrom(n); }
void CutTo(std::string& s, std::size_t n) { s.resize(n); }
std::size_t Find(const FNCString& s, const char* p, std::size_t n) { return s.IndexOf(p, n, 0, FNCString::Exact); }
std::size_t Find(const std::string& s, const char* p, std::size_t n) { return s.find(p, 0, n); }
std::size_t HashOf(const FNCString& s) { return s.Hash(); }
std::size_t HashOf(const std::string& s) { return std::hash<std::string>()(s); }

// Builds a string of the given length from 8-character pieces, from empty.
template <class S>
void Append(benchmark::State& st)
{
    const auto n = std::size_t(st.range(0));
    for (auto _ : st) {
        S s;
        while (Size(s) < n)
            Add(s, kPiece, 8);
        benchmark::DoNotOptimize(s);
    }
}

// Appends one short piece to a string of the given length and cuts it off
// again: the steady state of a string that is edited in place.
template <class S>
void AppendInPlace(benchmark::State& st)
{
    S s = Make<S>(Source(std::size_t(st.range(0))));
    const std::size_t n = Size(s);
    for (auto _ : st) {
        Add(s, kPiece, 8);
        CutTo(s, n);
        benchmark::DoNotOptimize(s);
    }
}

// The pattern sits at the end: the search walks the whole text.
template <class S>
void IndexOf(benchmark::State& st)
{
    const S s = Make<S>(Source(std::size_t(st.range(0))) + "xyz");
    for (auto _ : st)
        benchmark::DoNotOptimize(Find(s, "xyz", 3));
}

template <class S>
void Hash(benchmark::State& st)
{
    const S s = Make<S>(Source(std::size_t(st.range(0))));
    for (auto _ : st)
        benchmark::DoNotOptimize(HashOf(s));
}

#define SIZES ->Arg(8)->Arg(64)->Arg(4096)
BENCHMARK(Copy<FNCString>) SIZES;
BENCHMARK(Copy<std::string>) SIZES;
BENCHMARK(Assign<FNCString>) SIZES;
BENCHMARK(Assign<std::string>) SIZES;
BENCHMARK(Append<FNCString>) SIZES;
BENCHMARK(Append<std::string>) SIZES;
BENCHMARK(AppendInPlace<FNCString>) SIZES;
BENCHMARK(AppendInPlace<std::string>) SIZES;
BENCHMARK(IndexOf<FNCString>) SIZES;
BENCHMARK(IndexOf<std::string>) SIZES;
BENCHMARK(Hash<FNCString>) SIZES;
BENCHMARK(Hash<std::string>) SIZES;

} // namespace

int main(int argc, char** argv)
{
    return hd::bench::RunWithRatios(argc, argv, "FNCString", "std::string");
}
