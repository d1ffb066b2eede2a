// The command line's own parts: where to connect, failure lines, numbers,
// options, plots, CSV and description text, latency figures, the
// data-file writer, output files, NPY and ISO times, shell words and completion, buffer growth, the look at
// an idle connection and the trace lines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cairo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "address.h"
#include "command_words.h"
#include "completion.h"
#include "failure_text.h"
#include "halvik_session.h"
#include "idle_check.h"
#include "latency_stats.h"
#include "npy_format.h"
#include "number_text.h"
#include "option_check.h"
#include "output_file.h"
#include "pending_file.h"
#include "plot.h"
#include "plot_layout.h"
#include "records.h"
#include "shell_words.h"
#include "snapshot_json.h"
#include "text_copy.h"
#include "time_text.h"
#include "trace_format.h"
#include "wave_text.h"

namespace {

using halvik_cli::NiceTicks;

// Fills in what most plot tests share: the subtitle is fixed, and scaled, scale and unit keep
// PlotInput's defaults, so a test of scaled values sets them on the result. The samples are taken
// by value and moved, which spares a second copy of the large vectors some tests pass.
halvik_cli::PlotInput Input(const char* title, double interval, std::int64_t trigger,
                            std::vector<std::int32_t> samples) {
    halvik_cli::PlotInput in;
    in.title = title;
    in.subtitle = "sub";
    in.sample_interval = interval;
    in.trigger = trigger;
    in.samples = std::move(samples);
    return in;
}

TEST(CliAddress, CommandLineBeatsEnvironmentBeatsDefaults) {
    using Env = std::map<std::string, std::string>;
    // Each row gives the options and variables that are set and one expected text. A port in
    // --host yields to --port (lab:7000 with 7100 gives lab:7100) but beats HALVIK_PORT (lab:7000
    // with 7300 stays at 7000). A --host without a port drops the port inside HALVIK_HOST yet
    // still takes HALVIK_PORT, so lab ends at 7300 and not 7200. A variable set to nothing counts
    // as unset, and a junk HALVIK_PORT does no harm once --port is given.
    const struct {
        std::optional<std::string> host, port;
        Env env;
        const char* want;  // "host:port", or the error
    } cases[] = {
        {{}, {}, {}, "127.0.0.1:6340"},
        {"lab", {}, {}, "lab:6340"},
        {"lab:7000", {}, {}, "lab:7000"},
        {"lab:7000", "7100", {}, "lab:7100"},
        {{}, {}, {{"HALVIK_HOST", "env:7200"}}, "env:7200"},
        {{}, {}, {{"HALVIK_HOST", "env:7200"}, {"HALVIK_PORT", "7300"}}, "env:7300"},
        {"lab", {}, {{"HALVIK_HOST", "env:7200"}, {"HALVIK_PORT", "7300"}}, "lab:7300"},
        {"lab:7000", {}, {{"HALVIK_PORT", "7300"}}, "lab:7000"},
        {{}, "7100", {{"HALVIK_PORT", "junk"}}, "127.0.0.1:7100"},
        {{}, {}, {{"HALVIK_HOST", ""}, {"HALVIK_PORT", ""}}, "127.0.0.1:6340"},
        {{}, "0", {}, "--port must be between 1 and 65535"},
        {"lab:99999999999999999999", {}, {}, "the port in --host must be between 1 and 65535"},
        {"lab:x", {}, {}, "the port in --host needs a whole number, not 'x'"},
        {":7000", {}, {}, "--host needs a host name"},
        {{}, {}, {{"HALVIK_PORT", "70000"}}, "HALVIK_PORT must be between 1 and 65535"},
        // IPv6 addresses: bare without a port, in brackets with one.
        {"::1", {}, {}, "[::1]:6340"},
        {"::1", "7000", {}, "[::1]:7000"},
        {"[::1]:7001", {}, {}, "[::1]:7001"},
        {"[fe80::1%eth0]", {}, {}, "[fe80::1%eth0]:6340"},
        {{}, {}, {{"HALVIK_HOST", "[::1]:7200"}}, "[::1]:7200"},
        {"[::1", {}, {}, "--host: '[::1' opens a '[' it does not close"},
        {"[::1]x", {}, {}, "--host: only ':PORT' may follow ']' in '[::1]x'"},
        // URLs, in --host and the environment.
        {"durvex://lab:7002", {}, {}, "lab:7002"},
        {"durvex://[::1]:7003/", {}, {}, "[::1]:7003"},
        {{}, {}, {{"HALVIK_HOST", "durvex://env"}}, "env:6340"},
        {"durvex://lab/x", {}, {}, "--host: a durvex:// URL holds a host and a port, no path"},
        {"http://lab:80", {}, {}, "--host: 'http://lab:80' is no durvex:// URL"},
    };
    for (const auto& c : cases) {
        // Stands in for the process environment, so that the variables of the machine running the
        // tests cannot change a result. An absent name gives nullopt, while a name set to "" gives
        // an empty string; the table has rows for both. The lambda holds c by reference and is
        // used within the same turn of the loop.
        const halvik_cli::Environment env = [&c](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        halvik_cli::Address address;
        // The empty middle value is the place of the -u URL, which has a test of its own below.
        const std::string error = halvik_cli::ResolveAddress({c.host, {}, c.port}, env, &address);
        // An empty error means success, so one column serves both outcomes: the endpoint when the
        // address resolved, the message when it did not.
        EXPECT_EQ(error.empty() ? halvik_cli::Endpoint(address) : error, c.want)
            << c.host.value_or("-") << " " << c.port.value_or("-");
    }
}

TEST(CliAddress, UrlOptionAndShellConnect) {
    // Nothing is set in this environment, so each result below comes from the options or the
    // built-in defaults.
    const halvik_cli::Environment none = [](const char*) { return std::optional<std::string>(); };
    halvik_cli::Address address;
    EXPECT_EQ(halvik_cli::ResolveAddress({{}, "durvex://[::1]:7004", {}}, none, &address), "");
    EXPECT_EQ(halvik_cli::Endpoint(address), "[::1]:7004");
    // The message names -u and not --host: errors speak of the option the user typed. The address
    // is looked at after a success only, so what a failed call leaves in it is not checked here.
    EXPECT_EQ(halvik_cli::ResolveAddress({{}, "durvex://lab:x", {}}, none, &address),
              "the port in -u needs a whole number, not 'x'");
    EXPECT_EQ(halvik_cli::ResolveAddress({"a", "durvex://b", {}}, none, &address),
              "--host and -u both say where to connect; give one of them");
    EXPECT_EQ(halvik_cli::ResolveAddress({{}, "lab:7000", {}}, none, &address),
              "-u needs a URL such as durvex://lab-pc:6340, not 'lab:7000'");
    // The connection a shell already has. A target without a port keeps this one's port, so bench
    // becomes bench:7000, while bench:7100 brings its own. The colons of a bare ::1 are part of
    // the address and are not read as the start of a port.
    const halvik_cli::Address current{"lab", 7000};
    const struct {
        const char* text;
        const char* want;
    } targets[] = {{"bench", "bench:7000"},
                   {"bench:7100", "bench:7100"},
                   {"::1", "[::1]:7000"},
                   {"durvex://[::1]:7200", "[::1]:7200"},
                   {"bench:0", "the port must be between 1 and 65535"},
                   {":7100", "connect needs a host name"}};
    for (const auto& t : targets) {
        halvik_cli::Address next;
        const std::string error = halvik_cli::ReadConnectTarget(t.text, current, &next);
        EXPECT_EQ(error.empty() ? halvik_cli::Endpoint(next) : error, t.want) << t.text;
    }
}

TEST(CliFailureLine, NamesTheCauseThenTheCodeByName) {
    // The arguments are what was being done, the cause as reported, the code, and the library's
    // fixed text for that code. A cause that says more than the fixed text is kept as it is, and
    // the code follows by name.
    EXPECT_EQ(halvik_cli::FailureLine("status", "no reply byte within 300 ms; connection closed", 1,
                                      "Communications Timed Out"),
              "status: no reply byte within 300 ms; connection closed (RC_TIMEOUT)");
    // No cause, or only the library's fixed text: this tool's own words.
    EXPECT_EQ(halvik_cli::FailureLine("devices", "", 12, "Not found"),
              "devices: the reply lacks what was asked for (RC_NOT_FOUND)");
    // Cause and fixed text are the same here, so the cause adds nothing and counts as missing; the
    // tool's own words for code 15 take its place.
    EXPECT_EQ(halvik_cli::FailureLine("waveform block 2",
                                      "The checksum in the response didn't match the checksum of the payload", 15,
                                      "The checksum in the response didn't match the checksum of the payload"),
              "waveform block 2: a block's samples do not add up to its checksum (RC_CHECKSUM_MISMATCH)");
    // A code without a name is shown by its number, so the line still tells one unknown failure
    // from another.
    EXPECT_EQ(halvik_cli::FailureLine("raw", "", 4711, "Unknown Error Code"),
              "raw: a failure the library gives no words for (code 4711)");
    // Every code the library has is named; the words come from this tool.
    for (std::int32_t code = RC_TIMEOUT; code <= RC_RESPONSE_TOO_LARGE; ++code) {
        // The codes do not run on without a gap: the numbers strictly between these two are
        // skipped, as they are not expected to have a name or words. A new code placed in that gap
        // would go untested until this line is changed.
        if (code > RC_ILLEGAL_CHARACTER && code < RC_OUT_OF_MEMORY) continue;
        // A search backwards from position 0 can match at the very start or not at all, so this
        // asks whether the name begins with RC_.
        EXPECT_EQ(halvik_cli::CodeName(code).rfind("RC_", 0), 0u) << code;
        EXPECT_NE(halvik_cli::CodeWords(code), "a failure the library gives no words for") << code;
    }
    // Both texts speak of closing, but the function must tell them apart: the first ends in
    // "connection closed" and counts, the second reports what the server did and does not.
    EXPECT_TRUE(halvik_cli::SaysClosed("no reply byte within 5 ms; connection closed"));
    EXPECT_FALSE(halvik_cli::SaysClosed("server closed the connection"));
}

TEST(CliFailureLine, ConnectFailuresSayWhatToDo) {
    // Hints name both places the address can come from, since the user may have set either. The
    // two strings are built once here so that the rows below agree to the letter.
    const std::string where = "(--host/HALVIK_HOST)";
    const std::string network = "check the address " + where + " and this machine's network";
    // The system error picks the wording where there is one. Name failures come with os_error 0,
    // so there the cause text has to decide, and the host with it: the same "no IPv4 address"
    // cause reads as an unknown name for lab but as an IPv6 limit for ::1. The time-out row is the
    // one that sets the timeout flag, and a permission failure gets no hint.
    const struct {
        const char* endpoint;
        const char* host;
        const char* cause;
        std::int32_t os_error;
        std::string shown;
        std::string hint;
        bool timeout;
    } cases[] = {
        {"127.0.0.1:7000", "127.0.0.1", "connection refused by 127.0.0.1:7000", ECONNREFUSED, "connection refused",
         "is durvex running on 127.0.0.1:7000? " + where, false},
        {"10.0.0.5:7000", "10.0.0.5", "no answer from 10.0.0.5:7000 within 500 ms", ETIMEDOUT,
         "timed out (no answer within 500 ms)",
         "is 10.0.0.5:7000 the right address? " + where + "; --timeout waits longer", true},
        {"10.0.0.5:7000", "10.0.0.5", "cannot connect to 10.0.0.5:7000: network is unreachable", ENETUNREACH,
         "no route to 10.0.0.5:7000 (network is unreachable)", network, false},
        {"10.0.0.5:7000", "10.0.0.5", "cannot connect to 10.0.0.5:7000: no route to host", EHOSTUNREACH,
         "no route to 10.0.0.5:7000 (no route to host)", network, false},
        // Either wording of an unknown name, the older and the newer.
        {"lab:7000", "lab", "no IPv4 address for host 'lab'", 0, "cannot resolve 'lab'", "check the host name " + where,
         false},
        {"lab:7000", "lab", "cannot resolve host 'lab'", 0, "cannot resolve 'lab'", "check the host name " + where,
         false},
        {"[::1]:7000", "::1", "no IPv4 address for host '::1'", 0, "the halvik library in use connects over IPv4 only",
         "'::1' is an IPv6 address: give an IPv4 address or a name " + where, false},
        {"lab:7000", "lab", "cannot connect to lab:7000: permission denied", EACCES, "permission denied", "", false},
    };
    for (const auto& c : cases) {
        const halvik_cli::FailureText text = halvik_cli::ConnectFailure(c.endpoint, c.host, c.cause, c.os_error);
        EXPECT_EQ(text.cause, c.shown) << c.cause;
        EXPECT_EQ(text.hint, c.hint) << c.cause;
        EXPECT_EQ(text.timeout, c.timeout) << c.cause;
    }
}

TEST(CliNumbers, ErrorsNameTheOptionAndAReadableRange) {
    // Numbers too long for a long long must still be reported by the side they miss: the long
    // negative one is below 1 and the long positive one above 2147483647. Neither may turn into
    // "needs a whole number", because they are whole numbers.
    const struct {
        const char* text;
        const char* want;  // "" for accepted
    } whole[] = {
        {"1", ""},
        {"0", "--count must be at least 1"},
        {"-99999999999999999999999", "--count must be at least 1"},
        {"99999999999999999999999", "--count must be at most 2147483647"},
        {"1.5", "--count needs a whole number, not '1.5'"},
        {"", "--count needs a whole number, not ''"},
    };
    for (const auto& c : whole) {
        long long v = 0;
        EXPECT_EQ(halvik_tools::ReadWhole("--count", c.text, 1, INT_MAX, &v), c.want) << c.text;
    }
    // Text that overflows or underflows a double is judged by range: 1e-400 is too small for a
    // double and is refused like 0, and 1e400 is too large and is over 60. The words inf and nan
    // are refused as no number at all, though the C library's own parser would accept them.
    const struct {
        const char* text;
        const char* want;
        double value;
    } real[] = {
        {"0.5", "", 0.5},
        {"2e-3", "", 0.002},
        {"0", "--timeout must be more than 0", 0},
        {"-1", "--timeout must be more than 0", 0},
        {"1e-400", "--timeout must be more than 0", 0},
        {"1e400", "--timeout must be at most 60", 0},
        {"61", "--timeout must be at most 60", 0},
        {"inf", "--timeout needs a number, not 'inf'", 0},
        {"nan", "--timeout needs a number, not 'nan'", 0},
        {"5s", "--timeout needs a number, not '5s'", 0},
    };
    for (const auto& c : real) {
        double v = 0;
        // The false after the lower bound leaves the bound itself out, so 0 is refused and the
        // message says "more than 0". With true, as in the two -i checks below, 0 passes and the
        // message says "at least 0".
        EXPECT_EQ(halvik_tools::ReadReal("--timeout", c.text, 0, false, 60, &v), c.want) << c.text;
        // The table's value means something in accepted rows only; in the refused ones it is a
        // filler 0 and is not compared.
        if (*c.want == '\0') {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    double v = 0;
    EXPECT_EQ(halvik_tools::ReadReal("-i", "-0.5", 0, true, 60, &v), "-i must be at least 0");
    EXPECT_EQ(halvik_tools::ReadReal("-i", "0", 0, true, 60, &v), "");
}

TEST(CliOptions, FindTheCommandAndNameAMisspeltOption) {
    // The flag beside each name says whether the option takes a value. The scan needs it to step
    // over that value: in "--port 7000 status" the word 7000 belongs to --port, so the command is
    // at index 2 and not 1.
    const std::vector<halvik_cli::KnownOption> known = {
        {{"--port"}, true}, {{"--timeout"}, true}, {{"-r", "--repeat"}, true}, {{"--json"}, false}};
    // at is the index of the command in args, or -1 when there is none. A value may be joined on,
    // as in --port=7000 or -r3, and then takes no word of its own. With to_end the scan goes on
    // past the command: that is how --tmeout after A is caught, while -1 passes as a number and
    // anything after a lone -- passes unread.
    const struct {
        std::vector<std::string> args;
        bool to_end;
        int at;
        const char* error;
    } cases[] = {
        {{"status"}, false, 0, ""},
        {{"--port", "7000", "status"}, false, 2, ""},
        {{"--port=7000", "--json", "status"}, false, 2, ""},
        {{"-r3", "status"}, false, 1, ""},
        {{"-r", "3"}, false, -1, ""},
        {{"--json"}, false, -1, ""},
        {{"--", "status"}, false, 1, ""},
        {{}, false, -1, ""},
        // The misspelt option's value is never taken for the command.
        {{"--timeuot", "1", "status"}, false, -1, "unknown option --timeuot (did you mean --timeout?)"},
        {{"--jsn", "status"}, false, -1, "unknown option --jsn (did you mean --json?)"},
        {{"--verbose", "status"}, false, -1, "unknown option --verbose"},
        {{"--port=1", "--prot=2"}, false, -1, "unknown option --prot (did you mean --port?)"},
        // One dash too few: the whole word is the option, not "-p" and a value.
        {{"-port", "7000", "status"}, false, -1, "unknown option -port (did you mean --port?)"},
        {{"-json", "status"}, false, -1, "unknown option -json (did you mean --json?)"},
        // A command's own words: arguments, negative numbers, and after "--".
        {{"A", "-1", "--json", "x"}, true, 0, ""},
        {{"A", "--", "--anything"}, true, 0, ""},
        {{"A", "--tmeout"}, true, 0, "unknown option --tmeout (did you mean --timeout?)"},
    };
    for (const auto& c : cases) {
        const halvik_cli::OptionScan scan = halvik_cli::ScanOptions(c.args, 0, known, c.to_end);
        EXPECT_EQ(scan.error, c.error) << c.args.size();
        // The index matters only when the scan succeeded, so the -1 in rows with an error is not
        // compared.
        if (scan.error.empty()) {
            EXPECT_EQ(scan.command_at, c.at) << c.args.size();
        }
    }
    // Two swapped letters are near enough for a suggestion, while a name with nothing in common
    // gets none. One-letter options get none either: -x is a single letter away from both -r and
    // -i, so a guess would mean nothing.
    EXPECT_EQ(halvik_cli::NearestName("--plto", {"--plot", "--csv"}), "--plot");
    EXPECT_EQ(halvik_cli::NearestName("--xyz", {"--plot", "--csv"}), "");
    EXPECT_EQ(halvik_cli::NearestName("-x", {"-r", "-i"}), "");
}

TEST(CliPlot, TicksFallOnRoundNumbersAcrossTheRange) {
    // The target is a wish and not a count. From 0 to 4.095 with target 10 the raw step is about
    // 0.41, the round step is 0.5, and nine ticks result; from -90 to 90 with target 8 the raw
    // 22.5 becomes 20. Ticks stay inside the range, so -1750 starts at -1500. A range with no
    // width, or with its ends reversed, has no ticks.
    const struct {
        double low, high;
        int target;
        std::vector<double> ticks;
    } cases[] = {
        {0, 4.095, 10, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4}},
        {-1750, 1800, 8, {-1500, -1000, -500, 0, 500, 1000, 1500}},
        {-90, 90, 8, {-80, -60, -40, -20, 0, 20, 40, 60, 80}},
        {0.2, 0.9, 3, {0.2, 0.4, 0.6, 0.8}},
        {5, 5, 5, {}},
        {1, 0, 5, {}},
    };
    for (const auto& c : cases) {
        const auto ticks = NiceTicks(c.low, c.high, c.target);
        // The sizes must match before the loop indexes both lists, hence an ASSERT that ends the
        // test. The values are compared with a small tolerance because steps such as 0.2 have no
        // exact binary form.
        ASSERT_EQ(ticks.size(), c.ticks.size()) << c.low << ".." << c.high;
        for (std::size_t i = 0; i < ticks.size(); ++i)
            EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9) << c.low << ".." << c.high;
    }
}

TEST(CliPlot, TimeReadsInTheUnitThatFits) {
    // The unit's name is a C string, so the text is compared and not the pointer. The argument is
    // the length in seconds to be shown: 4.095e-3 reads as 4.095 in ms, and 2.5e-4 as 250 in
    // microseconds.
    EXPECT_STREQ(halvik_cli::PickTimeUnit(4.095e-3).name, "ms");
    EXPECT_STREQ(halvik_cli::PickTimeUnit(2.5e-4).name, "\u00B5s");
    EXPECT_STREQ(halvik_cli::PickTimeUnit(3.0).name, "s");
    EXPECT_STREQ(halvik_cli::PickTimeUnit(5e-8).name, "ns");
    EXPECT_EQ(halvik_cli::FormatTime(1e-6), "1 \u00B5s");
    EXPECT_EQ(halvik_cli::FormatTime(0.1), "100 ms");
    EXPECT_EQ(halvik_cli::FormatTime(0), "0 s");
}

TEST(CliPlot, TheLayoutLabelsTheAxisEndAndMarksTheTrigger) {
    // 4096 samples at 1 microsecond end at index 4095, so the axis must end at 4.095 ms, the time
    // of the last sample, and not at the 4.096 ms the whole record lasts. The trigger at sample
    // 512 falls at 512 microseconds.
    halvik_cli::PlotInput in = Input("Device A", 1e-6, 512, std::vector<std::int32_t>(4096, 0));
    in.samples[100] = 8000000;  // beyond 16 bits: the value axis follows
    halvik_cli::PlotLayout p = halvik_cli::LayOut(in);
    EXPECT_EQ(halvik_cli::PlotTitle("A", "digitizer-1", 1), "digitizer-1 (device A) \u2014 waveform 1");
    EXPECT_EQ(halvik_cli::PlotTitle("A", "", 1), "Device A \u2014 waveform 1");
    EXPECT_EQ(p.x_label, "time (ms)");
    EXPECT_EQ(p.y_label, "sample value (counts \u00D710\u2076)");
    EXPECT_EQ(p.x_end.label, "4.095 ms");
    EXPECT_EQ(p.x_ticks.front().label, "0.0");
    // The axis has to reach above the largest sample, or its peak would be drawn on the border.
    EXPECT_GT(p.value_high, 8000000);
    ASSERT_TRUE(p.has_trigger);
    EXPECT_EQ(p.trigger.label, "trigger: sample 512 (512 \u00B5s)");
    // X turns a sample index into a position across the page, and the trigger's mark must use the
    // same mapping as the trace to stand on its sample.
    EXPECT_NEAR(p.trigger.pixel, p.X(512), 1e-9);
    // The end of the axis has a label of its own, so ordinary ticks must keep more than 10 pixels
    // to the left of it; one at 4.0 ms would otherwise crowd 4.095 ms.
    for (const halvik_cli::Tick& t : p.x_ticks) EXPECT_LT(t.pixel, p.x_end.pixel - 10) << t.label;

    // An interval of 0 stands for no known time: the axis then counts samples, and its end reads
    // 4095, the last index of 4096 samples.
    in.sample_interval = 0;
    // A trigger past the last sample, or at the first (where a waveform
    // without one says it is), gets no mark.
    for (const std::int64_t trigger : {4096, 0, -1}) {
        in.trigger = trigger;
        p = halvik_cli::LayOut(in);
        EXPECT_EQ(p.x_label, "sample index");
        EXPECT_EQ(p.x_end.label, "4095");
        EXPECT_FALSE(p.has_trigger) << trigger;
    }
}

TEST(CliPlot, LargeAndSmallValuesAreLabelledInPowersOfAThousand) {
    // The exponent is a multiple of three, and values of ordinary size get none: 99999 is written
    // out while 1e5 becomes 100 with exponent 3, and 0.01 is written out while 0.005 becomes 5
    // with exponent -3. Going down, 4e-7 takes -9 and reads as 400, so the shown number does not
    // fall below 1.
    const struct {
        double largest;
        int exponent;
    } cases[] = {{0, 0}, {1, 0}, {0.01, 0}, {99999, 0}, {1e5, 3}, {8388608, 6}, {2.2e9, 9}, {0.005, -3}, {4e-7, -9}};
    for (const auto& c : cases) EXPECT_EQ(halvik_cli::LabelExponent(c.largest), c.exponent) << c.largest;
    EXPECT_EQ(halvik_cli::TimesTenTo(6), "\u00D710\u2076");
    EXPECT_EQ(halvik_cli::TimesTenTo(-3), "\u00D710\u207B\u00B3");
    EXPECT_EQ(halvik_cli::TimesTenTo(12), "\u00D710\u00B9\u00B2");

    // The smallest 32-bit value is written as a subtraction because the literal 2147483648 does
    // not fit an int; this form stays an int throughout. Together the three samples span the full
    // range a sample can have.
    halvik_cli::PlotInput in = Input("t", 0, 0, {-2147483647 - 1, 0, 2147483647});
    halvik_cli::PlotLayout p = halvik_cli::LayOut(in);
    EXPECT_EQ(p.y_label, "sample value (counts \u00D710\u2079)");
    // size() counts bytes. With the power of ten moved into the axis title, a label no longer than
    // -1.5 is enough, where the plain counts would need up to eleven characters.
    for (const halvik_cli::Tick& t : p.y_ticks) EXPECT_LE(t.label.size(), 4u) << t.label;
    in.scaled = true;
    // The exponent must follow the scaled values and not the counts. The largest count is about
    // 2.1e9, so a scale of 1e-3 gives 2.1e6 and exponent 6, 1e-12 gives 2.1e-3 and exponent -3,
    // and 1e-9 gives 2.1, which needs no power at all.
    in.scale = 1e-3;
    in.unit = "V";
    EXPECT_EQ(halvik_cli::LayOut(in).y_label, "value (V \u00D710\u2076)");
    in.scale = 1e-12;
    EXPECT_EQ(halvik_cli::LayOut(in).y_label, "value (V \u00D710\u207B\u00B3)");
    in.scale = 1e-9;
    EXPECT_EQ(halvik_cli::LayOut(in).y_label, "value (V)");
    // Without a unit the title spells out the formula instead, so that a reader can still tell
    // scaled values from counts.
    in.unit.clear();
    in.scale = 1e-12;
    EXPECT_EQ(halvik_cli::LayOut(in).y_label, "value (offset + scale \u00D7 count \u00D710\u207B\u00B3)");
}

// The rendered PNG, read back.
class Pixels {
public:
    // Decoding happens here, in full: cairo calls Read with this object until it has the whole
    // image. By then bytes_ and at_ are already set, as members are initialised before the
    // constructor's body runs. The string is held by reference and must live at least until the
    // constructor returns.
    explicit Pixels(const std::string& png) : bytes_(png) {
        surface_ = cairo_image_surface_create_from_png_stream(Read, this);
    }
    ~Pixels() { cairo_surface_destroy(surface_); }
    // The destructor gives up the surface, so a copy would release the same one twice; copying is
    // therefore ruled out.
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;

    // Tells whether a pixel is pure white. x and y must lie inside the image, as nothing checks
    // them here. Rows are found by the stride, which may be more than four bytes times the width.
    // Cairo keeps a pixel as a 32-bit number in the machine's own byte order, so the mask drops
    // the top byte, alpha or unused, on either kind of machine.
    bool White(int x, int y) const {
        const unsigned char* row =
            cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, row + 4 * x, 4);
        return (pixel & 0xFFFFFF) == 0xFFFFFF;
    }

private:
    // Cairo's read callback, with the Pixels object as its closure. It must deliver exactly the
    // length asked for or report an error, so a PNG that ends too early fails to decode instead of
    // being read past its end. at_ remembers how far earlier calls have come.
    static cairo_status_t Read(void* closure, unsigned char* data, unsigned int length) {
        auto* self = static_cast<Pixels*>(closure);
        if (self->at_ + length > self->bytes_.size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, self->bytes_.data() + self->at_, length);
        self->at_ += length;
        return CAIRO_STATUS_SUCCESS;
    }
    const std::string& bytes_;
    std::size_t at_ = 0;
    cairo_surface_t* surface_;
};

// Two boxes overlap when they do so both across and down; top is less than bottom, as y grows down
// the page. The comparisons are strict, so boxes that merely share an edge, one ending at 10 and
// the next starting at 10, are not an overlap.
bool Overlap(const halvik_cli::DrawnText& a, const halvik_cli::DrawnText& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST(CliPlot, FullScaleLabelsLieInsideTheImageClearOfTheAxisTitle) {
    // Full scale at 24 and 32 bits, as counts and scaled, with labels in
    // powers of a thousand and without.
    const struct {
        const char* name;
        std::vector<std::int32_t> samples;
        bool scaled;
        double scale;
    } cases[] = {
        {"24-bit", {-8388608, 0, 8388607, -8388608, 8388607}, false, 1},
        {"32-bit", {-2147483647 - 1, 0, 2147483647, -2147483647 - 1, 2147483647}, false, 1},
        {"32-bit near the top", {2147483000, 2147483647, 2147483100}, false, 1},
        {"32-bit scaled", {-2147483647 - 1, 2147483647}, true, 0.000123},
        {"24-bit scaled small", {-8388608, 8388607}, true, 1e-13},
    };
    // One unit of the page is one pixel of the PNG, so these sizes serve both for the text boxes
    // and for the pixel loops at the end.
    const double width = halvik_cli::kPageWidth, height = halvik_cli::kPageHeight;
    for (const auto& c : cases) {
        halvik_cli::PlotInput in = Input("Device Z \u2014 waveform 4", 1e-6, 2, c.samples);
        in.scaled = c.scaled;
        in.scale = c.scale;
        in.unit = c.scaled ? "V" : "";
        std::string error;
        std::vector<halvik_cli::DrawnText> texts;
        // Besides the image, the call reports the box of each text it drew. The layout is worked
        // out again below from the same input, which gives the expected axis title and number of
        // ticks to hold against those boxes.
        const std::string png = halvik_cli::RenderPlot(in, halvik_cli::PlotFormat::kPng, &error, &texts);
        ASSERT_EQ(error, "") << c.name;
        const halvik_cli::PlotLayout layout = halvik_cli::LayOut(in);
        // The axis title is recognised by its text. It must have been found before the next loop
        // dereferences the pointer, hence the ASSERT.
        const halvik_cli::DrawnText* title = nullptr;
        for (const halvik_cli::DrawnText& t : texts) {
            EXPECT_TRUE(t.left >= 0 && t.top >= 0 && t.right <= width && t.bottom <= height)
                << c.name << ": '" << t.text << "' at " << t.left << "," << t.top << " to " << t.right << ","
                << t.bottom;
            if (t.text == layout.y_label) title = &t;
        }
        ASSERT_NE(title, nullptr) << c.name;
        // Every value label is drawn left of the area, clear of the axis title.
        std::size_t value_labels = 0;
        for (const halvik_cli::DrawnText& t : texts) {
            // Sorts out the value labels by position: a text that ends left of the area and does
            // not sit well above it, which leaves out headings, and that is not the axis title
            // itself.
            if (t.right >= layout.left || t.top < halvik_cli::kPlotTop - 20 || t.text == layout.y_label) continue;
            ++value_labels;
            EXPECT_FALSE(Overlap(t, *title)) << c.name << ": '" << t.text << "' runs into the axis title";
        }
        // The count guards the filter above. If a label were missing, or had slid into the plot
        // area, the overlap check would pass it by in silence, but the number would no longer
        // match the ticks.
        EXPECT_EQ(value_labels, layout.y_ticks.size()) << c.name;
        // Nothing drawn reaches the image's edge, where it would be cut.
        const Pixels pixels(png);
        // ASSERT stops at the first coloured pixel, so a cut-off drawing gives one message and not
        // one for each row it touches.
        for (int y = 0; y < static_cast<int>(height); ++y) {
            ASSERT_TRUE(pixels.White(0, y) && pixels.White(static_cast<int>(width) - 1, y)) << c.name << " row " << y;
        }
        for (int x = 0; x < static_cast<int>(width); ++x) {
            ASSERT_TRUE(pixels.White(x, 0) && pixels.White(x, static_cast<int>(height) - 1))
                << c.name << " column " << x;
        }
    }
}

TEST(CliPlot, TimeAxisLabelsNeverOverlap) {
    // Long labels (large indexes, fine intervals) and ends that fall just
    // past a tick: the labels under the axis, its end's included, and the
    // trigger's label each keep their own room.
    const struct {
        std::size_t samples;
        double interval;
    } cases[] = {{2, 0},          {3, 1e-6},    {11, 0.37},
                 {1001, 0},       {4096, 1e-6}, {4097, 1.25e-7},
                 {12346, 3.3e-5}, {99999, 0},   {100000, 1.234567e-7},
                 {250001, 1e-9},  {1234567, 0}};
    for (const auto& c : cases) {
        // Trigger 7 lies past the end of the two shortest records, which therefore have no mark;
        // the longer ones have one close to the left end of the axis.
        halvik_cli::PlotInput in =
            Input("Device Z \u2014 waveform 4", c.interval, 7, std::vector<std::int32_t>(c.samples, 0));
        std::string error;
        std::vector<halvik_cli::DrawnText> texts;
        // The returned drawing is not needed here, just the boxes of its texts.
        halvik_cli::RenderPlot(in, halvik_cli::PlotFormat::kSvg, &error, &texts);
        ASSERT_EQ(error, "") << c.samples;
        const halvik_cli::PlotLayout layout = halvik_cli::LayOut(in);
        std::vector<const halvik_cli::DrawnText*> below;  // the labels under the area
        for (const halvik_cli::DrawnText& t : texts) {
            // Picks the texts that start below the plot area and leaves out the axis title, which
            // has a line to itself. The pointers refer into texts, which must not change while
            // they are in use.
            if (t.top > halvik_cli::kPlotTop + halvik_cli::kPlotHeight && t.text != layout.x_label) below.push_back(&t);
        }
        EXPECT_GE(below.size(), 2u) << c.samples;  // a tick or more, and the end
        // Starting j after i compares each pair once and keeps a label from being held against
        // itself.
        for (std::size_t i = 0; i < below.size(); ++i) {
            for (std::size_t j = i + 1; j < below.size(); ++j) {
                EXPECT_FALSE(Overlap(*below[i], *below[j])) << c.samples << " samples, " << c.interval << " s: '"
                                                            << below[i]->text << "' and '" << below[j]->text << "'";
            }
        }
    }
}

TEST(CliPlot, TheExtensionPicksTheFormatAndEachRenders) {
    // The extension is read without regard to case and from the last part of the path, so the .svg
    // in a.svg/w does not count, as it belongs to the folder. magic is how a file of that format
    // begins, which shows that the bytes really are what the name promises.
    const struct {
        const char* path;
        bool known;
        halvik_cli::PlotFormat format;
        const char* magic;
    } cases[] = {
        {"w.svg", true, halvik_cli::PlotFormat::kSvg, "<?xml"},
        {"out/W.PNG", true, halvik_cli::PlotFormat::kPng, "\x89PNG"},
        {"w.pdf", true, halvik_cli::PlotFormat::kPdf, "%PDF"},
        {"w.txt", false, {}, ""},
        {"w", false, {}, ""},
        {"a.svg/w", false, {}, ""},
    };
    const halvik_cli::PlotInput in = Input("t", 1e-3, 2, {0, 5, -5, 3, 1});
    for (const auto& c : cases) {
        halvik_cli::PlotFormat format{};
        ASSERT_EQ(halvik_cli::PlotFormatFor(c.path, &format), c.known) << c.path;
        // An unknown extension leaves no format to compare or render, so such rows end here.
        if (!c.known) continue;
        EXPECT_EQ(format, c.format) << c.path;
        std::string error;
        const std::string file = halvik_cli::RenderPlot(in, format, &error);
        EXPECT_EQ(error, "") << c.path;
        EXPECT_EQ(file.substr(0, std::strlen(c.magic)), c.magic) << c.path;
    }
}

TEST(CliWaveText, FullWidthSamplesAndLabelledDescription) {
    // The extremes of 24 and of 32 bits must come out digit for digit, neither clipped nor turned
    // into an exponent. An interval of 0.5 adds a time column worked out as index times interval;
    // an interval of 0 leaves that column out.
    const std::vector<std::int32_t> samples = {-8388608, 8388607, 2147483647, -2147483647 - 1};
    EXPECT_EQ(halvik_cli::Csv(samples, 0.5),
              "index,time_s,value\n0,0,-8388608\n1,0.5,8388607\n2,1,2147483647\n3,1.5,-2147483648\n");
    EXPECT_EQ(halvik_cli::Csv({7}, 0), "index,value\n0,7\n");
    // The order of the values can be read from the JSON below: interval, count, scale, offset,
    // bits, trigger, blocks.
    const halvik_cli::WaveInfo info{1e-6, 4096, 0.00122, -0.5, 24, 512, 4};
    // Scaled: offset + scale x count, in a column after the counts.
    const std::vector<std::int32_t> counts = {0, 1000, -2147483647 - 1};
    const std::vector<double> scaled = halvik_cli::ScaledValues(counts, info);
    // Exact equality of doubles holds because the expected values are computed by the same steps.
    // A count of 1000 gives -0.5 + 1.22 = 0.72, and the smallest count gives about -2619930.55,
    // the two values the CSV below shows.
    EXPECT_EQ(scaled, (std::vector<double>{-0.5, -0.5 + 0.00122 * 1000, -0.5 - 0.00122 * 2147483648.0}));
    // The unit becomes part of the column's heading, scaled_V, and with an empty unit the heading
    // is plain scaled. The column is handed to Csv by pointer, and leaving the argument out leaves
    // the column out.
    const halvik_cli::ScaledColumn volts{scaled, "V"}, plain{{-0.5}, ""};
    EXPECT_EQ(halvik_cli::Csv(counts, 0, &volts),
              "index,value,scaled_V\n0,0,-0.5\n1,1000,0.72\n2,-2147483648,-2619930.55\n");
    EXPECT_EQ(halvik_cli::Csv({0}, 2e-3, &plain), "index,time_s,value,scaled\n0,0,0,-0.5\n");
    EXPECT_EQ(halvik_cli::InfoJson(info).dump(),
              R"({"sample_interval":1e-06,"sample_count":4096,"scale":0.00122,"offset":-0.5,)"
              R"("bits":24,"trigger":512,"blocks":4})");
    EXPECT_EQ(halvik_cli::InfoText(info),
              "sample_interval  1e-06 s\nsample_count     4096\nscale            0.00122 per count\n"
              "offset           -0.5\nbits             24\ntrigger          sample 512\nblocks           4\n");
}

TEST(CliLatency, PercentilesByTheNearestRank) {
    // The input is out of order on purpose, as the ranks apply to sorted values. With ten values,
    // p50 is rank 5 and gives 5, p90 is rank 9 and gives 9, and p99 is 9.9, rounded up to rank 10,
    // which gives 10. Results are always values that were measured, with nothing in between.
    const halvik_cli::LatencySummary s = halvik_cli::Summarise({10, 3, 5, 1, 2, 4, 6, 7, 8, 9});
    EXPECT_EQ(s.count, 10u);
    EXPECT_EQ((std::vector<double>{s.min, s.p50, s.p90, s.p99, s.max}), (std::vector<double>{1, 5, 9, 10, 10}));
    // With a single value each rank is the first, so all the figures are equal.
    const halvik_cli::LatencySummary one = halvik_cli::Summarise({0.25});
    EXPECT_EQ((std::vector<double>{one.min, one.p50, one.p99, one.max}), (std::vector<double>{0.25, 0.25, 0.25, 0.25}));
    // With no values there are no figures to speak of; a caller must look at count before using
    // the others.
    EXPECT_EQ(halvik_cli::Summarise({}).count, 0u);
}

TEST(CliDataFile, ShortArraysOnOneLineLongOnesSixteenALine) {
    // The ordered kind of JSON keeps keys as they were inserted, so the text can be compared
    // whole. The empty array is spelled out, since bare braces would not make one.
    nlohmann::ordered_json doc = {{"a", {1, 2}}, {"o", {{"k", "v"}}}, {"e", nlohmann::ordered_json::array()}};
    // Twenty numbers go over the limit of one line by four, which gives one full row of sixteen
    // and a short last one.
    doc["long"] = std::vector<int>(20, 123456);
    std::string sixteen, four;
    // The separator goes in front of every number but the first; the comma between the two rows is
    // added in the expected text.
    for (int i = 0; i < 16; ++i) sixteen += std::string(i ? ", " : "") + "123456";
    for (int i = 0; i < 4; ++i) four += std::string(i ? ", " : "") + "123456";
    EXPECT_EQ(halvik_cli::DataFileText(doc),
              "{\n  \"a\": [1, 2],\n  \"o\": {\n    \"k\": \"v\"\n  },\n  \"e\": [],\n"
              "  \"long\": [\n    " +
                  sixteen + ",\n    " + four + "\n  ]\n}\n");
    // The line breaks are for the reader's eye alone: parsed again, the text must give the same
    // document.
    EXPECT_EQ(nlohmann::ordered_json::parse(halvik_cli::DataFileText(doc)), doc);
}

TEST(CliShellWords, BlanksSeparateQuotesGroup) {
    // Within single quotes a backslash is an ordinary character and stays; outside quotes it joins
    // the next blank to the word. An empty pair of quotes is a word of no length, which is
    // different from no word, so do "" has two words.
    const struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"status", {"status"}},
        {"  do  MEASURE   5 ", {"do", "MEASURE", "5"}},
        {"raw \"GET LOG\" system", {"raw", "GET LOG", "system"}},
        {"open 'a b\\c'", {"open", "a b\\c"}},
        {"open a\\ b", {"open", "a b"}},
        {"do \"\"", {"do", ""}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(halvik_cli::SplitShellWords(c.line, &error), c.words) << c.line;
        EXPECT_EQ(error, "") << c.line;
    }
    std::string error;
    // An unclosed quote gives no words at all. As an empty line does the same without being wrong,
    // the error text is what tells the two apart.
    EXPECT_TRUE(halvik_cli::SplitShellWords("do \"open", &error).empty());
    EXPECT_NE(error, "");
}

TEST(CliShellCompletion, CommandsOptionsDevicesAndFileNamesWhereFilesGo) {
    // All that completion knows about the tool is in this source, so the test needs neither the
    // real commands nor a server.
    halvik_cli::CompletionSource source;
    source.commands = {"status", "script", "waveform", "help", "exit"};
    source.options = {{"waveform", {"--csv", "--plot", "--json"}}, {"status", {"--json"}}};
    source.device_commands = {"waveform"};
    source.file_commands = {"snapshot"};
    source.file_options = {"--csv", "--plot"};
    int asked = 0;
    // Counts its calls, because in use this would mean a question to the server while the user
    // waits at the keyboard.
    source.device_ids = [&asked] {
        ++asked;
        return std::vector<std::string>{"A", "B"};
    };
    const std::vector<std::string> none;
    // start is where the word being completed begins: in "help st" it is 5. The offers are not
    // narrowed by what has been typed, so "sta" gets the whole command list. handled false leaves
    // the word to file name completion; true with an empty list means that nothing fits. In
    // "waveform --csv w.csv A" the file is the option's value, so A is still in the device's
    // place.
    const struct {
        const char* line;
        std::size_t start;
        bool handled;
        std::vector<std::string> offered;
    } cases[] = {
        {"sta", 0, true, source.commands},
        {"  s", 2, true, source.commands},
        {"help st", 5, true, {"status", "script", "waveform"}},
        {"script r", 7, true, {"run", "pause", "resume", "end", "source"}},
        {"waveform --p", 9, true, {"--csv", "--plot", "--json"}},
        {"--json -r 3 status --", 19, true, {"--json"}},
        {"waveform ", 9, true, {"A", "B"}},
        {"waveform --csv w.csv A", 21, true, {"A", "B"}},
        {"waveform A 1 --csv o", 19, false, none},
        {"waveform A 1 --plot ", 20, false, none},
        {"snapshot ", 9, false, none},
        // No file goes after these: nothing is offered.
        {"waveform A ", 11, true, none},
        {"status ", 7, true, none},
    };
    for (const auto& c : cases) {
        bool handled = false;
        EXPECT_EQ(halvik_cli::CompletionsFor(c.line, c.start, source, &handled), c.offered) << c.line;
        EXPECT_EQ(handled, c.handled) << c.line;
    }
    // Two rows reach a device's place: "waveform " and the one with --csv w.csv before the A. The
    // other rows must not ask.
    EXPECT_EQ(asked, 2);  // the server is asked only where a device goes
}

TEST(CliShellCompletion, AnOptionOfBothTheCommandAndTheLineIsOfferedOnce) {
    // CLI11 gives an app its --help by itself, so both --help and --json exist on the command and
    // on the line around it. Joined without care, the list would hold each of them twice.
    CLI::App top{"", ""};
    top.add_flag("--json");
    CLI::App* status = top.add_subcommand("status");
    status->add_flag("--json");
    EXPECT_EQ(halvik_cli::OptionNames(*status, top), (std::vector<std::string>{"--help", "--json"}));
}

TEST(CliFiles, OnePathWrittenTwoWaysIsOneFile) {
    // mkdtemp writes the real name over the X's, so this has to be an array that can be changed
    // and not a pointer to a literal.
    char folder[] = "/tmp/halvik-same-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // The folder's own name is needed for the path below that steps out of the folder and back in.
    const std::string dir = folder, name = dir.substr(dir.rfind('/') + 1);
    const std::string file = dir + "/w.svg", link = dir + "/l.svg";
    EXPECT_TRUE(halvik_cli::SameFile(file, dir + "/./w.svg"));  // before either exists
    EXPECT_TRUE(halvik_cli::SameFile(file, dir + "/../" + name + "/w.svg"));
    EXPECT_FALSE(halvik_cli::SameFile(file, dir + "/w.csv"));
    EXPECT_EQ(halvik_cli::WriteOutput(file, "x"), "");
    // The link is made after the file, so that following it ends at something that exists; its
    // path and the file's have nothing but the folder in common.
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_TRUE(halvik_cli::SameFile(file, link));
    // A lone dash is not a path: it equals itself and no file.
    EXPECT_FALSE(halvik_cli::SameFile("-", file));
    EXPECT_TRUE(halvik_cli::SameFile("-", "-"));
    ::unlink(link.c_str());
    ::unlink(file.c_str());
    ::rmdir(folder);
}

TEST(CliFiles, AWriteGoesUnderItsNameOnlyWholeAndNeverOverAFileUnlessAsked) {
    char folder[] = "/tmp/halvik-pending-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/w.csv";
    // Lists the whole folder, so that a temporary file left behind under any name would be
    // noticed.
    const auto entries = [&folder] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
        return names;
    };
    {
        // This block ends without the write being completed, so the destructor must clear away
        // what was written. The checks after it depend on the block's end, since that is when the
        // destructor runs.
        halvik_cli::PendingFile pending(file);
        ASSERT_EQ(pending.Open(), "");
        ASSERT_EQ(pending.Write("half"), "");
        EXPECT_FALSE(std::filesystem::exists(file));  // nothing under the name while it is written
    }
    EXPECT_TRUE(entries().empty());  // given up: the temporary file is gone
    EXPECT_EQ(halvik_cli::WriteOutput(file, "one"), "");
    // The check before a run and the write itself each refuse an existing file. The write has to
    // do so on its own, because a file may appear between the two.
    EXPECT_EQ(halvik_cli::CheckWritable(file), file + " exists; give --overwrite to replace it");
    EXPECT_EQ(halvik_cli::CheckWritable(file, true), "");
    EXPECT_EQ(halvik_cli::WriteOutput(file, "two"), "cannot write " + file + ": File exists");
    EXPECT_EQ(halvik_cli::WriteOutput(file, "three", true), "");
    std::string bytes;
    EXPECT_EQ(halvik_cli::ReadFile(file, &bytes), "");
    EXPECT_EQ(bytes, "three");
    // After a refused write and a replacing one the folder still holds a single name, so neither
    // left a temporary file behind.
    EXPECT_EQ(entries(), std::vector<std::string>{"w.csv"});
    EXPECT_EQ(halvik_cli::WriteOutput("/dev/null", "x"), "");  // a device is written in place, never replaced
    std::filesystem::remove_all(folder);
}

TEST(CliFiles, RunNumbersFillEveryMark) {
    // Just the exact mark {n} is replaced, as often as it occurs. {N} and {} are left as they
    // stand, so a name with other braces goes through unchanged.
    EXPECT_EQ(halvik_cli::ForRun("w{n}.csv", 3), "w3.csv");
    EXPECT_EQ(halvik_cli::ForRun("{n}/w-{n}.h5", 12), "12/w-12.h5");
    EXPECT_EQ(halvik_cli::ForRun("w{N}{}.csv", 2), "w{N}{}.csv");
}

TEST(CliFiles, NpyHeadersNameTypeAndShapeAndAlignTheData) {
    // The values are chosen to show the layout of the bytes: -2 for the sign and 0x01020304 for
    // the order, as each of its four bytes is different.
    const std::string counts = halvik_cli::NpyFile(std::vector<std::int32_t>{1, -2, 0x01020304});
    // The comma in (3,) is needed: a reader takes the header as a Python literal, where (3) would
    // be a number and not a shape with one dimension.
    const std::string dict = "{'descr': '<i4', 'fortran_order': False, 'shape': (3,), }";
    // 10 bytes before the text, which is padded with blanks to 128 bytes in all.
    ASSERT_EQ(counts.size(), 128u + 12u);
    // After the six-byte mark come version 1.0 and the length of the text that follows, low byte
    // first: 0x76 is 118, and 10 + 118 makes 128. The expected string states its length because it
    // contains NUL bytes, at which it would otherwise end.
    EXPECT_EQ(counts.substr(0, 10), std::string("\x93NUMPY\x01\x00\x76\x00", 10));
    EXPECT_EQ(counts.substr(10, dict.size()), dict);
    // The text here is 57 characters long, so 60 blanks follow it and a newline takes the last of
    // the 128 bytes.
    EXPECT_EQ(counts.substr(10 + dict.size(), 128 - 10 - dict.size()), std::string(127 - 10 - dict.size(), ' ') + "\n");
    EXPECT_EQ(counts.substr(128), std::string("\x01\x00\x00\x00\xFE\xFF\xFF\xFF\x04\x03\x02\x01", 12));
    // Five million values need a longer shape text, which uses up some of the blanks; the header
    // stays at 128 bytes. The data is eight bytes for each value, 40,000,000 in all.
    const std::string values = halvik_cli::NpyFile(std::vector<double>(5000000, 0.5));
    EXPECT_NE(values.find("{'descr': '<f8', 'fortran_order': False, 'shape': (5000000,), }"), std::string::npos);
    EXPECT_EQ(values.size(), 128u + 40000000u);
    EXPECT_NE(halvik_cli::NpyFile(std::vector<std::int32_t>{}).find("'shape': (0,)"), std::string::npos);
}

TEST(CliEventTime, IsoTextToTheMicrosecondOrNoneForNoTimeOfTheCalendar) {
    struct Case {
        // Year, month, day, hour, minute and second, in that order; fraction is in seconds and is
        // added to them.
        std::array<std::int32_t, 6> time;
        double fraction;
        const char* iso;
    };
    // The fraction may carry: 0.9999996 rounds to a full second at six digits and moves 29
    // February on to 1 March, and 2.5 after 23:59:59 gives 1.5 seconds into the new year. Parts
    // that no calendar has, such as 29 February 2023, hour 24, second 60 or year 0, give no text
    // instead of being carried over, and so do a fraction that is not a number and a sum beyond
    // the year 9999.
    const Case cases[] = {
        {{2024, 5, 17, 14, 3, 12}, 0.000125, "2024-05-17T14:03:12.000125"},
        {{2024, 5, 17, 14, 3, 12}, 0.0, "2024-05-17T14:03:12.000000"},
        {{2024, 2, 29, 23, 59, 59}, 0.9999996, "2024-03-01T00:00:00.000000"},  // rounds up into the next day
        {{1999, 12, 31, 23, 59, 59}, 2.5, "2000-01-01T00:00:01.500000"},
        {{2023, 2, 29, 0, 0, 0}, 0.0, ""},
        {{2024, 13, 1, 0, 0, 0}, 0.0, ""},
        {{2024, 1, 1, 24, 0, 0}, 0.0, ""},
        {{2024, 1, 1, 0, 0, 60}, 0.0, ""},
        {{0, 1, 1, 0, 0, 0}, 0.0, ""},
        {{9999, 12, 31, 23, 59, 59}, 1.0, ""},  // past the last year
        {{2024, 1, 1, 0, 0, 0}, std::nan(""), ""},
    };
    for (const Case& c : cases) {
        halvik_cli::EventRecord e;
        // Without this flag the record has no time, whatever the other fields hold; the default
        // record checked after the loop relies on that.
        e.has_time = true;
        std::copy(c.time.begin(), c.time.end(), e.time);
        e.time_real = c.fraction;
        EXPECT_EQ(halvik_cli::IsoTime(e), c.iso) << c.time[0] << "-" << c.time[1] << "-" << c.time[2];
    }
    EXPECT_EQ(halvik_cli::IsoTime(halvik_cli::EventRecord{}), "");  // no time at all
    // The clock's value differs from run to run, so only its form is checked. regex_match wants
    // the whole text to fit, which rules out a fraction or anything after the Z.
    EXPECT_TRUE(std::regex_match(halvik_cli::UtcNow(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(CliSnapshotText, LogNamesMayHoldColons) {
    // The name ends at the last colon, which is followed by the line count: "bench:rack 2:3 lines"
    // gives "bench:rack 2". A text without a colon is the name as it stands.
    EXPECT_EQ(halvik_cli::LogName({1, "system:5 lines", 0, ""}), "system");
    EXPECT_EQ(halvik_cli::LogName({1, "bench:rack 2:3 lines", 0, ""}), "bench:rack 2");
    EXPECT_EQ(halvik_cli::LogName({1, "plain", 0, ""}), "plain");
}

// Bounded copy of a fixed text, as the library's accessors do it.
std::int32_t Bounded(const std::string& text, char* buffer, std::int32_t count, std::int32_t* length) {
    // With a buffer of 16, a text of 15 is followed by a NUL, one of 16 fills the buffer without a
    // NUL and reports 16, and one of 17 is cut and reports -1. A caller must therefore go by the
    // length and not look for the end of the string.
    const auto size = static_cast<std::int32_t>(text.size());
    const std::int32_t n = std::min(size, count);
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    if (size < count) buffer[size] = '\0';
    *length = size <= count ? size : -1;
    return 0;
}

// Terminated copy: at most maximum characters and always a NUL.
std::int32_t Terminated(const std::string& text, char* buffer, std::int32_t maximum, std::int32_t* copied) {
    // The NUL comes on top of the maximum, so the buffer needs maximum + 1 bytes. The copied count
    // is the same for a text that just fits and for one that was cut, so a count equal to the
    // maximum does not tell a caller that it has everything.
    const std::int32_t n = std::min(static_cast<std::int32_t>(text.size()), maximum);
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    *copied = n;
    return 0;
}

TEST(CliTextCopy, BuffersGrowUntilNothingIsCut) {
    // The sizes lie around the starting size of 16, where a mistake by one would show: one below,
    // exactly there, one above. 0 covers the empty text, and 1000 one that is far too long for the
    // first try.
    for (std::size_t size : {0u, 15u, 16u, 17u, 1000u}) {
        const std::string text(size, 'q');
        std::string got;
        halvik_cli::CopyBounded([&](char* b, std::int32_t n, std::int32_t* l) { return Bounded(text, b, n, l); }, &got,
                                16);
        EXPECT_EQ(got, text) << size;
        // got still holds the text of the call before, so this also shows that the old content is
        // replaced and not added to.
        halvik_cli::CopyTerminated([&](char* b, std::int32_t n, std::int32_t* l) { return Terminated(text, b, n, l); },
                                   &got, 16);
        EXPECT_EQ(got, text) << size;
    }
}

// A connection on loopback: the client's end as halvik holds it, and the
// server's end to act on.
struct LoopbackPair {
    // The port is left at 0, so the system picks a free one and getsockname reports it; test runs
    // side by side do not collide. connect returns once the connection waits in the listener's
    // queue, which is why one thread can connect first and accept afterwards. The listener can
    // then be closed without touching the accepted connection.
    LoopbackPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), size);
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    // Whoever closes an end early must set it to -1. Otherwise it would be closed again here, and
    // by then the number might belong to another descriptor.
    ~LoopbackPair() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
    int client = -1;
    int server = -1;
};

// Waits until fd is readable; the deadline only ends a wait that would
// never end, and grows with HALVIK_TEST_TIME_FACTOR.
bool BecomesReadable(int fd) {
    const char* factor = std::getenv("HALVIK_TEST_TIME_FACTOR");
    // The factor can lengthen the wait but not shorten it: 3 gives 60 seconds, while 0.5, or text
    // that is no number, leaves it at 20.
    const double scale = factor ? std::max(1.0, std::atof(factor)) : 1.0;
    pollfd p{fd, POLLIN, 0};
    // A close or a reset also ends the wait, as poll reports both, so this serves for each of the
    // states tested below and not just for bytes.
    return ::poll(&p, 1, static_cast<int>(20000 * scale)) == 1;
}

TEST(CliIdleCheck, AQuietOpenConnectionPassesAndEveryOtherStateIsNamed) {
    const struct {
        const char* what;
        // Takes the server's end by reference, so that an action that closes it can mark it as
        // closed for the pair's destructor.
        std::function<void(int& server)> act;
        std::string want;
    } cases[] = {
        {"quiet", [](int&) {}, ""},
        {"bytes", [](int& server) { ::send(server, "\x02OK\x03", 4, MSG_NOSIGNAL); }, "the server sent bytes unasked"},
        {"closed",
         [](int& server) {
             ::close(server);
             server = -1;
         },
         "the server closed the connection"},
        {"reset",
         [](int& server) {
             // Lingering switched on with a time of zero makes close drop the connection with a
             // reset instead of ending it in order; the client then sees ECONNRESET and not an end
             // of data.
             const linger abort{1, 0};
             ::setsockopt(server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             ::close(server);
             server = -1;
         },
         std::string("the connection failed: ") + std::strerror(ECONNRESET)},
    };
    for (const auto& c : cases) {
        LoopbackPair pair;
        ASSERT_GE(pair.server, 0) << c.what;
        c.act(pair.server);
        // What the server did reaches the client a moment later, so the check must wait for it or
        // it might still find a quiet connection. In the quiet case nothing will come, and waiting
        // would just use up the whole deadline.
        if (!c.want.empty()) {
            ASSERT_TRUE(BecomesReadable(pair.client)) << c.what;
        }
        EXPECT_EQ(halvik_cli::IdleConnectionProblem(pair.client), c.want) << c.what;
    }
    // Looking takes nothing: the unasked bytes are still there to read.
    LoopbackPair pair;
    ::send(pair.server, "xy", 2, MSG_NOSIGNAL);
    ASSERT_TRUE(BecomesReadable(pair.client));
    EXPECT_EQ(halvik_cli::IdleConnectionProblem(pair.client), "the server sent bytes unasked");
    char got[4] = {};
    // Both bytes come out of an ordinary read, so the check before it must have peeked. Had it
    // consumed them, the next reply would have been read from the wrong place.
    EXPECT_EQ(::recv(pair.client, got, sizeof got, 0), 2);
}

TEST(CliTrace, OneLineATimeDirectionLengthAndTheBytesShown) {
    using halvik_cli::TraceLine;
    // Times are in microseconds and are printed as seconds with six digits, 157 as 0.000157; a
    // negative time is shown as zero. A direction without a name is shown as its number, 9. The
    // length counts the bytes as they came and not as shown: <STX>GET STATUS<ETX> stands for 12.
    const struct {
        std::int32_t direction;
        std::int64_t us;
        // A std::string, as the last row contains a NUL and gives its length of 11. Its literal is
        // in pieces because a hex escape takes in every hex digit that follows, and would swallow
        // the a or the d.
        std::string bytes;
        const char* want;
    } cases[] = {
        {HALVIK_TRACE_SENT, 157, "\x02GET STATUS\x03", "0.000157 >> 12 <STX>GET STATUS<ETX>"},
        {HALVIK_TRACE_RECEIVED, 1234567, "\x02OK GET LOG COUNT=1\r\nLOG1=a\x03",
         "1.234567 << 28 <STX>OK GET LOG COUNT=1\\r\\nLOG1=a<ETX>"},
        {HALVIK_TRACE_CONNECT, 999999999, "connected to 127.0.0.1:6340",
         "999.999999 connect 27 connected to 127.0.0.1:6340"},
        {HALVIK_TRACE_DISCONNECT, 1000000000, "disconnected", "1000.000000 disconnect 12 disconnected"},
        {HALVIK_TRACE_TIMEOUT, 42, "no reply byte within 500 ms", "0.000042 time-out 27 no reply byte within 500 ms"},
        // No bytes had come: nothing follows the length, not even a blank.
        {HALVIK_TRACE_PARTIAL, 7, "", "0.000007 partial 0"},
        {9, -5, "x", "0.000000 9 1 x"},
        // Every byte that is not plain text, and the backslash, is escaped.
        {HALVIK_TRACE_PARTIAL, 0,
         std::string("\x02"
                     "a\tb\\c\x01\x7F\xFF\x00"
                     "d",
                     11),
         "0.000000 partial 11 <STX>a\\tb\\\\c\\x01\\x7F\\xFF\\x00d"},
    };
    for (const auto& c : cases) EXPECT_EQ(TraceLine(c.direction, c.us, c.bytes, false), c.want) << c.want;
}

TEST(CliTrace, LongFramesAreCutToHeadAndTailUnlessWholeIsAsked) {
    using halvik_cli::TraceLine;
    const std::string head(halvik_cli::kTraceHead, 'h');
    const std::string tail(halvik_cli::kTraceTail, 't');
    const std::string limit(halvik_cli::kTraceCutAbove, 'm');
    // 141 bytes between head and tail make 365 in all, more than the 256 from which cutting
    // starts.
    const std::string frame = head + std::string(141, 'm') + tail;
    // Sent, received and partial lines carry bytes of the protocol, and these are the ones that
    // may be cut.
    const std::pair<std::int32_t, std::string> frames[] = {{HALVIK_TRACE_SENT, "0.000000 >> "},
                                                           {HALVIK_TRACE_RECEIVED, "0.000000 << "},
                                                           {HALVIK_TRACE_PARTIAL, "0.000000 partial "}};
    for (const auto& [direction, start] : frames) {
        // At the limit nothing is cut; above it the middle goes, counted.
        EXPECT_EQ(TraceLine(direction, 0, limit, false), start + "256 " + limit);
        // The length before the text stays the full 365, so the line still tells how much there
        // was. The last argument, true in the check below, asks for the whole frame.
        EXPECT_EQ(TraceLine(direction, 0, frame, false), start + "365 " + head + " [141 bytes cut] " + tail);
        EXPECT_EQ(TraceLine(direction, 0, frame, true), start + "365 " + frame);
    }
    // An event's text is never cut.
    const std::string why(300, 'w');
    // 300 characters would be over the limit for a frame, but a reason cut in the middle would be
    // of little use.
    EXPECT_EQ(TraceLine(HALVIK_TRACE_DISCONNECT, 0, why, false), "0.000000 disconnect 300 " + why);
    // The cut is made on the bytes, before they are shown: an escape is
    // never split, and the count is of bytes.
    const std::string lines = "\x02" + std::string(20000, '\n') + "\x03";
    // The head is 160 bytes, the STX and 159 newlines; the tail is 64, 63 newlines and the ETX.
    // That leaves 20002 - 224 = 19778 bytes cut. Each newline takes two characters when shown, so
    // a cut made on the shown text would give other numbers.
    std::string shown = "0.000000 << 20002 <STX>";
    for (int i = 0; i < 159; ++i) shown += "\\n";
    shown += " [19778 bytes cut] ";
    for (int i = 0; i < 63; ++i) shown += "\\n";
    EXPECT_EQ(TraceLine(HALVIK_TRACE_RECEIVED, 0, lines, false), shown + "<ETX>");
}

}  // namespace
