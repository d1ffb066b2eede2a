/*
 * Prints the closing tables of a benchmark run from results that were collected earlier; nothing
 * is measured here. Fixed tables of rows hold the labels, benchmark names and targets, and
 * PrintSummary walks them in turn, handing each row to the function that prints its kind. The
 * thread and relay tables build their benchmark names from lists of thread counts, round trips and
 * depths instead. A name that is not among the results shows as "not run" in its row or cell, so a
 * filtered run still gets a summary. Verdicts are printed text only and do not reach the caller.
 */
#include "summary.h"

#include <cstdio>
#include <string>
#include <vector>

#include "relay_cases.h"
#include "replies.h"

namespace bench {
namespace {

// A library case measured in alternation with its bare baseline.
struct PairedRow {
    const char* label;
    const char* benchmark;
    // The highest library / bare ratio that still counts as met; 0 shows the row without a
    // verdict.
    double target;
};

// The names have to match the keys the reporter builds from function name, arguments and threads.
// One that differs is not an error, its row just reads "not run".
const std::vector<PairedRow> kPairedRows = {
    {"one exchange: GET STATUS / bare", "BM_Exchange_GetStatus", 1.05},
    {"one exchange: SendCmd+WaitCmdResp / bare", "BM_Exchange_SendWait", 1.25},
    {"one block: SendCmd+WaitCmdResp / bare", "BM_Exchange_BlockSendWait", 0},
    {"one block: DEV_GET_WAVEBLOCK / bare", "BM_Exchange_WaveBlock", 0},
    {"whole waveform: Get_WaveformData / bare", "BM_Waveform", 1.15},
    {"one exchange: bare polled / bare", "BM_BarePolled_GetStatus", 0},
    {"whole waveform: bare polled / bare", "BM_BarePolled_Waveform", 0},
};

// A time, or a sum of times, over another benchmark's time.
struct TimeRow {
    const char* label;
    // Their seconds are added up, and the row needs all of them to have run.
    std::vector<const char*> measured;
    const char* baseline;  // a benchmark, or "benchmark:counter" for a time in microseconds
    double target;         // 0: shown for information
    bool strict;           // the target must be beaten, not merely met
};

const std::vector<TimeRow> kTimeRows = {
    {"ParseResponse 16 KB / memchr", {"BM_Parse_BlockReply"}, "BM_Memchr_BlockReply", 0, false},
    {"decode block / memchr", {"BM_Decode_Block"}, "BM_Memchr_BlockSamples", 0, false},
    {"parse+decode block / GET STATUS exchange", {"BM_ParseDecode_Block"}, "BM_Exchange_GetStatus", 0.10, true},
    {"parse+decode block / bare block exchange", {"BM_ParseDecode_Block"}, "BM_Exchange_WaveBlock:bare_us", 0.10, true},
};

// There is no target field because these rows share one rule: `extra` has to be 0.
struct CountRow {
    const char* label;
    const char* benchmark;
};

const std::vector<CountRow> kCountRows = {
    {"SendCmd+WaitCmdResp", "BM_Allocations_SendWait"},
    {"GET STATUS", "BM_Allocations_GetStatus"},
    {"DEV_GET_WAVEBLOCK", "BM_Allocations_WaveBlock"},
    {"Get_WaveformData (per exchange)", "BM_Allocations_Waveform"},
};

// Strictness matters only at the limit itself: 0.10 against a target of 0.10 is met when not
// strict and MISSED when strict. Without a target the verdict is empty, so informational rows
// never look passed or failed.
const char* Verdict(double value, double target, bool strict) {
    if (target <= 0) return "";
    const bool met = strict ? value < target : value <= target;
    return met ? "met" : "MISSED";
}

// A counter the benchmark did not set reads as 0, so callers that divide by one test it first.
double Counter(const Result& result, const char* name) {
    const auto found = result.counters.find(name);
    return found == result.counters.end() ? 0 : found->second;
}

// Takes both times in seconds and prints microseconds. The ratio is passed in rather than worked
// out here, because paired rows bring one of their own. A target of 0 leaves "-" in its column,
// and a CPU ratio of 0 leaves that column blank.
void PrintRatio(const char* label, double measured, double baseline, double ratio, double target, bool strict,
                double cpu_ratio = 0) {
    char limit[16] = "-";
    if (target > 0) std::snprintf(limit, sizeof limit, "%s %.2f", strict ? "<" : "<=", target);
    char cpu[16] = "";
    if (cpu_ratio > 0) std::snprintf(cpu, sizeof cpu, "%8.3f", cpu_ratio);
    std::printf("%-44s %11.2f %11.2f %8.3f %8s %-6s %s\n", label, measured * 1e6, baseline * 1e6, ratio, limit,
                Verdict(ratio, target, strict), cpu);
}

// The calling thread's CPU time, library over baseline: the library's own
// cost without the waits for the server.
double CpuRatio(const Result& result) {
    // For example, 30 us against 24 us gives 1.25. The 0 stands for a baseline without a CPU time.
    const double bare = Counter(result, "bare_cpu_us");
    return bare > 0 ? Counter(result, "cpu_us") / bare : 0;
}

void PrintPairedRow(const Results& results, const PairedRow& row) {
    const auto found = results.find(row.benchmark);
    if (found == results.end()) {
        std::printf("%-44s %s not run\n", row.label, row.benchmark);
        return;
    }
    const Result& result = found->second;
    // The `bare_us` counter is in microseconds while PrintRatio expects seconds. The ratio is the
    // benchmark's own counter, not the quotient of the two printed times; with repetitions each
    // figure is a median taken separately, so the three need not agree to the last digit.
    PrintRatio(row.label, result.seconds, Counter(result, "bare_us") / 1e6, Counter(result, "ratio"), row.target, false,
               CpuRatio(result));
}

// 0 when the benchmark did not run.
double BaselineSeconds(const Results& results, const std::string& baseline) {
    // Without a colon, substr gets npos and takes the whole name. The split is at the first colon,
    // so a benchmark whose own name holds one, as in "rtt_us:200", cannot serve as a baseline
    // here. With "BM_Exchange_WaveBlock:bare_us", a counter of 150 comes back as 0.00015 seconds.
    const std::size_t colon = baseline.find(':');
    const auto found = results.find(baseline.substr(0, colon));
    if (found == results.end()) return 0;
    if (colon == std::string::npos) return found->second.seconds;
    return Counter(found->second, baseline.substr(colon + 1).c_str()) / 1e6;
}

void PrintTimeRow(const Results& results, const TimeRow& row) {
    double measured = 0;
    // One missing part drops the whole row, since a partial sum would look like a faster time than
    // the case really has.
    for (const char* name : row.measured) {
        const auto found = results.find(name);
        if (found == results.end()) {
            std::printf("%-44s %s not run\n", row.label, name);
            return;
        }
        measured += found->second.seconds;
    }
    const double baseline = BaselineSeconds(results, row.baseline);
    // Covers a baseline that did not run as well as one whose counter is absent or 0; the division
    // below needs a positive time.
    if (baseline <= 0) {
        std::printf("%-44s %s not run\n", row.label, row.baseline);
        return;
    }
    PrintRatio(row.label, measured, baseline, measured / baseline, row.target, row.strict);
}

void PrintCountRow(const Results& results, const CountRow& row) {
    const auto found = results.find(row.benchmark);
    if (found == results.end()) {
        std::printf("%-36s not run\n", row.label);
        return;
    }
    const Result& result = found->second;
    // The verdict rests on this counter alone and accepts exactly 0. An average of 0.001 prints as
    // 0.00 and is still MISSED.
    const double extra = Counter(result, "extra");
    std::printf("%-36s %8.2f %8.2f %8.2f %8.2f  %s\n", row.label, Counter(result, "allocs"), Counter(result, "frames"),
                Counter(result, "reads"), extra, extra == 0 ? "met" : "MISSED");
}

// GET STATUS round trips per second with one session per thread, and the
// gain over one thread; eight threads are held to six times one.
void PrintSessionCurve(const Results& results) {
    // One thread has to come first, because the rows after it are divided by its rate.
    constexpr int kThreads[] = {1, 2, 4, 8};
    constexpr double kTargetAtEight = 6.0;
    std::printf("\nSessions on threads: GET STATUS round trips (target at 8 threads: >= %.0fx one)\n", kTargetAtEight);
    std::printf("%-10s %14s %10s\n", "threads", "round trips/s", "x one");
    double one = 0;
    for (const int threads : kThreads) {
        const auto found = results.find("BM_Sessions_GetStatus/threads:" + std::to_string(threads));
        if (found == results.end()) {
            std::printf("%-10d not run\n", threads);
            continue;
        }
        const double rate = Counter(found->second, "items_per_second");
        if (threads == 1) one = rate;
        // With 40000 round trips per second on one thread, 250000 on eight is a gain of 6.25 and
        // meets the target. Without a rate for one thread the gain is shown as 0.
        const double gain = one > 0 ? rate / one : 0;
        std::printf("%-10d %14.0f %10.2f %s\n", threads, rate, gain,
                    threads != 8             ? ""
                    : gain >= kTargetAtEight ? "met"
                                             : "MISSED");
    }
}

// Round trips per second of one thread driving 64 non-blocking sessions
// in one poll loop, against the baseline of the same case; the ratio is
// library / baseline in rate, so higher is better.
struct RateRow {
    const char* label;
    const char* benchmark;
    double target;    // the ratio must reach it; 0: shown for information
    bool one_thread;  // the baseline runs on the calling thread too, so CPU times compare
};

const std::vector<RateRow> kRateRows = {
    {"64 sessions, 1 thread / 64 bare sockets", "BM_PollLoop_Sessions_vs_Bare", 0.85, true},
    {"64 sessions, 1 thread / 8 blocking, 8 threads", "BM_PollLoop_Sessions_vs_Threads", 0, false},
};

void PrintRateRow(const Results& results, const RateRow& row) {
    const auto found = results.find(row.benchmark);
    if (found == results.end()) {
        std::printf("%-48s not run\n", row.label);
        return;
    }
    const Result& result = found->second;
    const double rate = Counter(result, "items_per_second");
    const double baseline = Counter(result, "baseline_per_s");
    // These are rates, so the test below runs the other way from the time tables: 50000 against
    // 62500 gives 0.80, which falls short of 0.85 and is MISSED.
    const double ratio = baseline > 0 ? rate / baseline : 0;
    char limit[16] = "-";
    if (row.target > 0) std::snprintf(limit, sizeof limit, ">= %.2f", row.target);
    const char* verdict = row.target <= 0 ? "" : ratio >= row.target ? "met" : "MISSED";
    char cpu[16] = "-";
    // When other threads do the baseline's work, the calling thread's CPU time does not include
    // theirs, so the column keeps its dash.
    if (row.one_thread) std::snprintf(cpu, sizeof cpu, "%.3f", CpuRatio(result));
    std::printf("%-48s %10.0f %10.0f %7.3f %8s %-6s %8s\n", row.label, rate, baseline, ratio, limit, verdict, cpu);
}

// Milliseconds per whole waveform, 0 when the case did not run.
double RelayMs(const Results& results, const char* client, std::int64_t rtt_us, std::int64_t depth) {
    // The 0 is a mark that PrintRelayRow turns into "not run", which keeps a missing case in its
    // column.
    const auto found = results.find(RelayCase(client, rtt_us, depth));
    return found == results.end() ? 0 : found->second.seconds * 1e3;
}

// The values have to come in the order of kRoundTripsUs, since only their position ties them to a
// heading. Each cell is 11 characters wide, the same as the headings.
void PrintRelayRow(const char* label, const std::vector<double>& ms) {
    std::printf("%-36s", label);
    for (const double value : ms) {
        if (value > 0) {
            std::printf(" %10.2f", value);
        } else {
            std::printf(" %10s", "not run");
        }
    }
    std::printf("\n");
}

// The relay cases, a row per client and depth, a column per round trip;
// the limit is two round trips (the description, then the blocks) and the
// time the bytes take at no delay.
void PrintRelayTable(const Results& results) {
    // The bare client with no added delay and a depth of all 64 blocks gives the transfer time. A
    // round trip of 0 is not in kRoundTripsUs, so this case has no column and is looked up by
    // itself.
    const auto transfer = results.find(RelayCase("Bare", 0, kBlocks));
    const double transfer_ms = transfer == results.end() ? 0 : transfer->second.seconds * 1e3;
    std::printf("\nWhole waveform through a delaying relay: milliseconds per waveform (%d blocks", kBlocks);
    if (transfer != results.end()) std::printf(", %.2f MB of replies", Counter(transfer->second, "reply_bytes") / 1e6);
    std::printf(")\n%-36s", "round trip");
    for (const std::int64_t rtt : kRoundTripsUs) std::printf(" %7.1f ms", static_cast<double>(rtt) / 1e3);
    std::printf("\n");
    for (const std::int64_t depth : kLibraryDepths) {
        std::vector<double> ms;
        for (const std::int64_t rtt : kRoundTripsUs) ms.push_back(RelayMs(results, "Library", rtt, depth));
        PrintRelayRow(("library, depth " + std::to_string(depth)).c_str(), ms);
    }
    for (const std::int64_t depth : kBareDepths) {
        std::vector<double> ms;
        for (const std::int64_t rtt : kRoundTripsUs) ms.push_back(RelayMs(results, "Bare", rtt, depth));
        PrintRelayRow(("bare client, depth " + std::to_string(depth)).c_str(), ms);
    }
    std::vector<double> limit;
    for (const std::int64_t rtt : kRoundTripsUs) {
        // With a transfer of 5 ms, a round trip of 200 us gives 0.4 + 5 = 5.4 ms, and one of 5000
        // us gives 15 ms. If the transfer case did not run there is no limit to state, and the 0
        // prints as "not run".
        limit.push_back(transfer_ms > 0 ? 2 * static_cast<double>(rtt) / 1e3 + transfer_ms : 0);
    }
    PrintRelayRow("limit: 2 round trips + transfer", limit);
    if (transfer_ms > 0) std::printf("transfer: %.2f ms (no delay, every block command at once)\n", transfer_ms);
}

}  // namespace

void PrintSummary(const Results& results) {
    std::printf(
        "\nSummary (times in microseconds per iteration, ratio = library / baseline;\n"
        "cpu = the same ratio of the calling thread's CPU time)\n");
    std::printf("%-44s %11s %11s %8s %8s %-6s %8s\n", "case", "measured", "baseline", "ratio", "target", "", "cpu");
    for (const PairedRow& row : kPairedRows) PrintPairedRow(results, row);
    for (const TimeRow& row : kTimeRows) PrintTimeRow(results, row);
    const auto waveform = results.find("BM_Waveform");
    // The time is a divisor here, so the line is left out when it is 0. A count of 258048 samples
    // in 0.01 seconds prints as 25.8 million.
    if (waveform != results.end() && waveform->second.seconds > 0) {
        std::printf("whole waveform: %.1f million samples per second through the library\n",
                    Counter(waveform->second, "samples") / waveform->second.seconds / 1e6);
    }
    std::printf("\nAllocations per exchange in steady state (target: extra = 0)\n");
    std::printf("%-36s %8s %8s %8s %8s\n", "case", "allocs", "frames", "reads", "extra");
    for (const CountRow& row : kCountRows) PrintCountRow(results, row);
    PrintSessionCurve(results);
    std::printf(
        "\nMany connections on one thread: GET STATUS round trips per second (ratio = library /\n"
        "baseline in rate; cpu = CPU time of the driving thread per round trip, library / baseline)\n");
    std::printf("%-48s %10s %10s %7s %8s %-6s %8s\n", "case", "library", "baseline", "ratio", "target", "", "cpu");
    for (const RateRow& row : kRateRows) PrintRateRow(results, row);
    PrintRelayTable(results);
}

}  // namespace bench
