// Main-memory bandwidth of one core, as the sparse matrix-vector products and
// smoothing sweeps of the iterative Stokes solve see it: the triad
// a = b + s c over three arrays far larger than the last-level cache (the
// STREAM triad; 24 bytes moved per entry, write-allocate not counted).
//
// Run one copy alone, then several at once, each pinned to its own core, to
// see how the cores share the memory bus:
//   taskset -c 7 build/bench/bench_memory_bandwidth
//   for c in 7 8 9 10; do taskset -c $c build/bench/bench_memory_bandwidth & done; wait
// If the bandwidth per copy falls as copies are added, memory-bound work
// (the Krylov solve) cannot speed up in proportion to the processes of one
// machine, however well it is partitioned.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace {

void triad(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
    const double s = 3.0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(n) * 24);
}

// 2^23 doubles: three arrays of 64 MiB, twice the 32 MiB cache of the
// machine this was first run on.
BENCHMARK(triad)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
