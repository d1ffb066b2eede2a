// Runs the benchmarks, then prints each library case beside its baseline
// with the ratio and the target it is held to.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "summary.h"

namespace {

// The console output as usual, plus each case's time per iteration (the
// median when repetitions were asked for) and counters.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) Collect(run);
    }

    const bench::Results& results() const { return results_; }

private:
    void Collect(const Run& run) {
        if (run.error_occurred) return;
        // Runs with arguments or on several threads are told apart by them.
        const std::string& args = run.run_name.args;
        const std::string& threads = run.run_name.threads;
        const std::string name =
            run.run_name.function_name + (args.empty() ? "" : "/" + args) + (threads.empty() ? "" : "/" + threads);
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

// A reporter of our own does not follow --benchmark_color, so decide here:
// colour on a terminal unless turned off.
benchmark::ConsoleReporter::OutputOptions ConsoleOptions(int argc, char** argv) {
    bool color = ::isatty(STDOUT_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--benchmark_color=", 0) == 0) {
            const std::string value = argument.substr(std::strlen("--benchmark_color="));
            color =
                value == "true" || value == "yes" || value == "1" || (value == "auto" && ::isatty(STDOUT_FILENO) != 0);
        }
    }
    return color ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

int main(int argc, char** argv) {
    const benchmark::ConsoleReporter::OutputOptions options = ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter(options);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bench::PrintSummary(reporter.results());
    return 0;
}
