/*
 * Registers the repeat options as plain texts, checks them once parsing is done, and runs an
 * action the number of times they ask for. The run number is kept in one file-wide variable that
 * Repeated sets before each run, so the action can read it through CurrentRun without being handed
 * it.
 */
#include "repeat.h"

#include <climits>

#include "context.h"
#include "interrupt.h"
#include "number_text.h"

namespace halvik_cli {
namespace {

int g_current_run = 1;

}  // namespace

int CurrentRun() { return g_current_run; }

void AddRepeatOptions(CLI::App& app, RepeatText& text) {
    const auto last = CLI::MultiOptionPolicy::TakeLast;
    app.add_option("-r,--repeat", text.count, "Run the command N times (-1: until Ctrl-C)")
        ->type_name("N")
        ->multi_option_policy(last);
    app.add_option("-i,--repeat-interval", text.interval, "Seconds between repeated runs")
        ->type_name("SECONDS")
        ->multi_option_policy(last);
}

std::string ReadRepeat(const RepeatText& text, Repeat* repeat) {
    long long count = 0;
    // The int limits here are what make the later cast of count to int lossless.
    if (std::string error = halvik_tools::ReadWhole("--repeat", text.count, INT_MIN, INT_MAX, &count); !error.empty()) {
        return error;
    }
    if (count < 1 && count != kUntilInterrupted) return "--repeat must be at least 1, or -1 to repeat until Ctrl-C";
    double interval = 0;
    if (std::string error = halvik_tools::ReadReal("--repeat-interval", text.interval, 0, true, 1e6, &interval);
        !error.empty()) {
        return error;
    }
    *repeat = Repeat{static_cast<int>(count), interval};
    return {};
}

int Repeated(const Repeat& repeat, const std::function<int()>& action) {
    const bool endless = repeat.count == kUntilInterrupted;
    int result = kExitOk;
    for (int i = 0; endless || i < repeat.count; ++i) {
        // Ctrl-C is how an endless repeat ends: no failure of its own.
        if (i > 0 && !SleepUnlessInterrupted(repeat.interval)) return endless ? result : kExitCancelled;
        g_current_run = i + 1;
        const int rc = action();
        if (Interrupted()) {
            // With a count given, a run stopped by Ctrl-C sets the result like any other failure.
            // An endless repeat skips kExitCancelled, so runs ending 0, 2, cancelled return 2.
            if (!endless || rc != kExitCancelled) result = rc != kExitOk ? rc : result;
            break;
        }
        if (rc != kExitOk) result = rc;
    }
    // Back to 1, the value CurrentRun gives outside repeats.
    g_current_run = 1;
    return result;
}

}  // namespace halvik_cli
