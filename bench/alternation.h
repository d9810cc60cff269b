// What the Google Benchmark programs that measure ours beside a rival share: the runs alternated
// within every iteration, so that all see the same machine state; the rates and their ratio as
// counters; and the program's main.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

// Calls each run once per iteration, in the order given; returns each run's total time.
template <typename... Runs>
std::array<Clock::duration, sizeof...(Runs)> alternate(benchmark::State& state, Runs&... runs) {
    std::array<Clock::duration, sizeof...(Runs)> total{};
    for (auto _ : state) {
        std::size_t k = 0;
        auto timed = [&](auto& run) {
            const auto t0 = Clock::now();
            run();
            total[k++] += Clock::now() - t0;
        };
        (timed(runs), ...);
        benchmark::ClobberMemory();
    }
    return total;
}

// A run for alternate: decode(i) for strips 0 .. strips - 1, its answers and the output they
// write kept observable.
template <typename Decode>
auto stripRun(std::size_t strips, Decode decode, const void* output) {
    return [=] {
        for (std::size_t i = 0; i < strips; ++i) {
            benchmark::DoNotOptimize(decode(i));
            benchmark::DoNotOptimize(output);
        }
    };
}

// Millions of units a second.
inline double megaRate(double units, Clock::duration time) {
    return units / std::chrono::duration<double>(time).count() / 1e6;
}

// Sets the two rates (units: the amount of all iterations) and ratio = ours / rival.
inline void reportRates(benchmark::State& state, double units, Clock::duration ours,
                        Clock::duration rival, const char* oursName, const char* rivalName) {
    const double oursRate = megaRate(units, ours);
    const double rivalRate = megaRate(units, rival);
    state.counters[oursName] = oursRate;
    state.counters[rivalName] = rivalRate;
    state.counters["ratio"] = oursRate / rivalRate;
}

// Runs the registered benchmarks as the command line picks them; 1 on an unknown argument.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport
