// Runs the benchmarks, then prints each library case beside its baseline
// with the ratio and the target it is held to.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "summary.h"

namespace {

// The console output as usual, plus each case's time per iteration (the
// median when repetitions were asked for) and counters.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) Collect(run);
    }

    const bench::Results& results() const { return results_; }

private:
    void Collect(const Run& run) {
        if (run.error_occurred) return;
        const std::string name = run.run_name.function_name;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) return;
        // A median overrides the single repetitions it summarises.
        if (!median && medians_.count(name) != 0) return;
        if (median) medians_[name] = true;
        bench::Result& result = results_[name];
        result.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto& [key, counter] : run.counters) result.counters[key] = counter.value;
    }

    bench::Results results_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bench::PrintSummary(reporter.results());
    return 0;
}
