// Runs a library case and its bare baseline in alternation, so both meet
// the same machine state, and reports the library's time as the
// benchmark's time with the baseline and the ratio as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

// `library` and `bare` each do one unit of work and answer false on
// failure. The order alternates between iterations so neither always runs
// with the caches the other just warmed.
template <typename Library, typename Bare>
void RunPaired(benchmark::State& state, Library&& library, Bare&& bare) {
    using Clock = std::chrono::steady_clock;
    Clock::duration library_total{};
    Clock::duration bare_total{};
    bool library_first = true;
    for (auto _ : state) {
        Clock::duration library_time{};
        bool ok = true;
        for (int turn = 0; turn < 2 && ok; ++turn) {
            const bool is_library = (turn == 0) == library_first;
            const Clock::time_point start = Clock::now();
            ok = is_library ? library() : bare();
            const Clock::duration spent = Clock::now() - start;
            if (is_library) library_time = spent;
            else bare_total += spent;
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
        state.counters["ratio"] = std::chrono::duration<double>(library_total).count() /
                                  std::chrono::duration<double>(bare_total).count();
    }
}

}  // namespace bench
