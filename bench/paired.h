// Runs a library case and its bare baseline in alternation, so both meet
// the same machine state, and reports the library's time as the
// benchmark's time with the baseline and the ratio as counters; beside
// them the CPU time of the calling thread for each, which a server's or
// the scheduler's delays do not reach.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>

namespace bench {

inline std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// `library` and `bare` each do one unit of work and answer false on
// failure. The order alternates between iterations so neither always runs
// with the caches the other just warmed.
template <typename Library, typename Bare>
void RunPaired(benchmark::State& state, Library&& library, Bare&& bare) {
    using Clock = std::chrono::steady_clock;
    Clock::duration library_total{};
    Clock::duration bare_total{};
    std::chrono::nanoseconds library_cpu{};
    std::chrono::nanoseconds bare_cpu{};
    bool library_first = true;
    for (auto _ : state) {
        Clock::duration library_time{};
        bool ok = true;
        for (int turn = 0; turn < 2 && ok; ++turn) {
            const bool is_library = (turn == 0) == library_first;
            const std::chrono::nanoseconds cpu_start = ThreadCpuTime();
            const Clock::time_point start = Clock::now();
            ok = is_library ? library() : bare();
            const Clock::duration spent = Clock::now() - start;
            const std::chrono::nanoseconds cpu = ThreadCpuTime() - cpu_start;
            if (is_library) {
                library_time = spent;
                library_cpu += cpu;
            } else {
                bare_total += spent;
                bare_cpu += cpu;
            }
        }
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
        library_total += library_time;
        state.SetIterationTime(std::chrono::duration<double>(library_time).count());
        library_first = !library_first;
    }
    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && bare_total.count() > 0) {
        state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bare_total).count() / iterations;
        state.counters["ratio"] =
            std::chrono::duration<double>(library_total).count() / std::chrono::duration<double>(bare_total).count();
        state.counters["cpu_us"] = std::chrono::duration<double, std::micro>(library_cpu).count() / iterations;
        state.counters["bare_cpu_us"] = std::chrono::duration<double, std::micro>(bare_cpu).count() / iterations;
    }
}

}  // namespace bench
