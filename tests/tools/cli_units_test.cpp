// The command line's own parts: where to connect, failure lines, numbers,
// plots, CSV and description text, latency figures, the data-file writer,
// shell words and completion, and buffer growth.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "address.h"
#include "command_word.h"
#include "failure_text.h"
#include "latency_stats.h"
#include "completion.h"
#include "number_text.h"
#include "plot.h"
#include "plot_layout.h"
#include "shell_words.h"
#include "snapshot_json.h"
#include "text_copy.h"
#include "wave_text.h"

namespace {

using halvik_cli::NiceTicks;

TEST(CliAddress, CommandLineBeatsEnvironmentBeatsDefaults) {
  using Env = std::map<std::string, std::string>;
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
  };
  for (const auto& c : cases) {
    const halvik_cli::Environment env = [&c](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    halvik_cli::Address address;
    const std::string error = halvik_cli::ResolveAddress({c.host, c.port}, env, &address);
    EXPECT_EQ(error.empty() ? address.host + ":" + std::to_string(address.port) : error, c.want)
        << c.host.value_or("-") << " " << c.port.value_or("-");
  }
}

TEST(CliFailureLine, NamesTheCauseThenTheCodeAndMessage) {
  const std::string socket = "A socket error occured. Connection may be closed";
  const struct {
    const char* what;
    const char* cause;
    std::int32_t code;
    std::string message;
    const char* address;
    std::string want;
  } cases[] = {
      {"cannot connect to 127.0.0.1:7000", "connection refused by 127.0.0.1:7000", 3, socket, "127.0.0.1:7000",
       "cannot connect to 127.0.0.1:7000: connection refused (code 3: " + socket + ")"},
      {"cannot connect to 10.0.0.5:7000", "no answer from 10.0.0.5:7000 within 500 ms", 3, socket, "10.0.0.5:7000",
       "cannot connect to 10.0.0.5:7000: no answer within 500 ms (code 3: " + socket + ")"},
      {"cannot connect to 10.0.0.5:7000", "cannot connect to 10.0.0.5:7000: network is unreachable", 3, socket,
       "10.0.0.5:7000", "cannot connect to 10.0.0.5:7000: network is unreachable (code 3: " + socket + ")"},
      {"status", "no reply byte within 300 ms", 1, "Communications Timed Out", "127.0.0.1:7000",
       "status: no reply byte within 300 ms (code 1: Communications Timed Out)"},
      {"devices", "", 12, "Not found", "127.0.0.1:7000", "devices: Not found (code 12)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halvik_cli::FailureLine(c.what, c.cause, c.code, c.message, c.address), c.want);
  }
}

TEST(CliNumbers, ErrorsNameTheOptionAndAReadableRange) {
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
    EXPECT_EQ(halvik_tools::ReadReal("--timeout", c.text, 0, false, 60, &v), c.want) << c.text;
    if (*c.want == '\0') {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  double v = 0;
  EXPECT_EQ(halvik_tools::ReadReal("-i", "-0.5", 0, true, 60, &v), "-i must be at least 0");
  EXPECT_EQ(halvik_tools::ReadReal("-i", "0", 0, true, 60, &v), "");
}

TEST(CliCommandWord, SkipsOptionsAndTheirValues) {
  const std::set<std::string> values = {"--port", "-r"};
  const struct {
    std::vector<std::string> args;
    int want;
  } cases[] = {
      {{"status"}, 0},
      {{"--port", "7000", "status"}, 2},
      {{"--port=7000", "--json", "status"}, 2},
      {{"-r3", "status"}, 1},
      {{"-r", "3"}, -1},
      {{"--json"}, -1},
      {{"--", "status"}, 1},
      {{}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(halvik_cli::FindCommandWord(c.args, values), c.want) << c.args.size();
}

TEST(CliPlot, TicksFallOnRoundNumbersAcrossTheRange) {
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
    ASSERT_EQ(ticks.size(), c.ticks.size()) << c.low << ".." << c.high;
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9) << c.low << ".." << c.high;
  }
}

TEST(CliPlot, TimeReadsInTheUnitThatFits) {
  EXPECT_STREQ(halvik_cli::PickTimeUnit(4.095e-3).name, "ms");
  EXPECT_STREQ(halvik_cli::PickTimeUnit(2.5e-4).name, "\u00B5s");
  EXPECT_STREQ(halvik_cli::PickTimeUnit(3.0).name, "s");
  EXPECT_STREQ(halvik_cli::PickTimeUnit(5e-8).name, "ns");
  EXPECT_EQ(halvik_cli::FormatTime(1e-6), "1 \u00B5s");
  EXPECT_EQ(halvik_cli::FormatTime(0.1), "100 ms");
  EXPECT_EQ(halvik_cli::FormatTime(0), "0 s");
}

TEST(CliPlot, TheLayoutLabelsTheAxisEndAndMarksTheTrigger) {
  halvik_cli::PlotInput in{"Device A", "sub", 1e-6, 512, std::vector<std::int32_t>(4096, 0)};
  in.samples[100] = 8000000;  // beyond 16 bits: the value axis follows
  halvik_cli::PlotLayout p = halvik_cli::LayOut(in);
  EXPECT_EQ(p.xLabel, "time (ms)");
  EXPECT_EQ(p.yLabel, "sample value (counts)");
  EXPECT_EQ(p.xEnd.label, "4.095 ms");
  EXPECT_EQ(p.xTicks.front().label, "0.0");
  EXPECT_GT(p.valueHigh, 8000000);
  ASSERT_TRUE(p.hasTrigger);
  EXPECT_EQ(p.trigger.label, "trigger: sample 512 (512 \u00B5s)");
  EXPECT_NEAR(p.trigger.pixel, p.X(512), 1e-9);
  for (const halvik_cli::Tick& t : p.xTicks) EXPECT_LT(t.pixel, p.xEnd.pixel - 10) << t.label;

  in.sampleInterval = 0;
  in.trigger = 4096;  // past the last sample: no mark
  p = halvik_cli::LayOut(in);
  EXPECT_EQ(p.xLabel, "sample index");
  EXPECT_EQ(p.xEnd.label, "4095");
  EXPECT_FALSE(p.hasTrigger);
}

TEST(CliPlot, TheExtensionPicksTheFormatAndEachRenders) {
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
  const halvik_cli::PlotInput in{"t", "s", 1e-3, 2, {0, 5, -5, 3, 1}};
  for (const auto& c : cases) {
    halvik_cli::PlotFormat format{};
    ASSERT_EQ(halvik_cli::PlotFormatFor(c.path, &format), c.known) << c.path;
    if (!c.known) continue;
    EXPECT_EQ(format, c.format) << c.path;
    std::string error;
    const std::string file = halvik_cli::RenderPlot(in, format, &error);
    EXPECT_EQ(error, "") << c.path;
    EXPECT_EQ(file.substr(0, std::strlen(c.magic)), c.magic) << c.path;
  }
}

TEST(CliWaveText, FullWidthSamplesAndLabelledDescription) {
  const std::vector<std::int32_t> samples = {-8388608, 8388607, 2147483647, -2147483647 - 1};
  EXPECT_EQ(halvik_cli::Csv(samples, 0.5),
            "index,time_s,value\n0,0,-8388608\n1,0.5,8388607\n2,1,2147483647\n3,1.5,-2147483648\n");
  EXPECT_EQ(halvik_cli::Csv({7}, 0), "index,value\n0,7\n");
  const halvik_cli::WaveInfo info{1e-6, 4096, 0.00122, -0.5, 24, 512, 4};
  EXPECT_EQ(halvik_cli::InfoJson(info).dump(),
            R"({"sample_interval":1e-06,"sample_count":4096,"scale":0.00122,"offset":-0.5,)"
            R"("bits":24,"trigger":512,"blocks":4})");
  EXPECT_EQ(halvik_cli::InfoText(info),
            "sample_interval  1e-06 s\nsample_count     4096\nscale            0.00122 per count\n"
            "offset           -0.5\nbits             24\ntrigger          sample 512\nblocks           4\n");
}

TEST(CliLatency, PercentilesByTheNearestRank) {
  const halvik_cli::LatencySummary s = halvik_cli::Summarise({10, 3, 5, 1, 2, 4, 6, 7, 8, 9});
  EXPECT_EQ(s.count, 10u);
  EXPECT_EQ((std::vector<double>{s.min, s.p50, s.p90, s.p99, s.max}), (std::vector<double>{1, 5, 9, 10, 10}));
  const halvik_cli::LatencySummary one = halvik_cli::Summarise({0.25});
  EXPECT_EQ((std::vector<double>{one.min, one.p50, one.p99, one.max}), (std::vector<double>{0.25, 0.25, 0.25, 0.25}));
  EXPECT_EQ(halvik_cli::Summarise({}).count, 0u);
}

TEST(CliDataFile, ShortArraysOnOneLineLongOnesSixteenALine) {
  nlohmann::ordered_json doc = {{"a", {1, 2}}, {"o", {{"k", "v"}}}, {"e", nlohmann::ordered_json::array()}};
  doc["long"] = std::vector<int>(20, 123456);
  std::string sixteen, four;
  for (int i = 0; i < 16; ++i) sixteen += std::string(i ? ", " : "") + "123456";
  for (int i = 0; i < 4; ++i) four += std::string(i ? ", " : "") + "123456";
  EXPECT_EQ(halvik_cli::DataFileText(doc), "{\n  \"a\": [1, 2],\n  \"o\": {\n    \"k\": \"v\"\n  },\n  \"e\": [],\n"
                                           "  \"long\": [\n    " + sixteen + ",\n    " + four + "\n  ]\n}\n");
  EXPECT_EQ(nlohmann::ordered_json::parse(halvik_cli::DataFileText(doc)), doc);
}

TEST(CliShellWords, BlanksSeparateQuotesGroup) {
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
  EXPECT_TRUE(halvik_cli::SplitShellWords("do \"open", &error).empty());
  EXPECT_NE(error, "");
}

TEST(CliShellCompletion, CommandsFirstAndAfterHelpFileNamesElsewhere) {
  const std::vector<std::string> commands = {"status", "script", "help", "exit"};
  const struct {
    const char* line;
    std::size_t start;
    bool handled;
    std::vector<std::string> offered;
  } cases[] = {
      {"sta", 0, true, commands},
      {"  s", 2, true, commands},
      {"help st", 5, true, {"status", "script"}},
      {"script r", 7, true, {"run", "pause", "resume", "end", "source"}},
      {"waveform A 1 --csv o", 19, false, {}},
  };
  for (const auto& c : cases) {
    bool handled = false;
    EXPECT_EQ(halvik_cli::CompletionsFor(c.line, c.start, commands, &handled), c.offered) << c.line;
    EXPECT_EQ(handled, c.handled) << c.line;
  }
}

// Bounded copy of a fixed text, as the library's accessors do it.
std::int32_t Bounded(const std::string& text, char* buffer, std::int32_t count, std::int32_t* length) {
  const auto size = static_cast<std::int32_t>(text.size());
  const std::int32_t n = std::min(size, count);
  std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
  if (size < count) buffer[size] = '\0';
  *length = size <= count ? size : -1;
  return 0;
}

// Terminated copy: at most maximum characters and always a NUL.
std::int32_t Terminated(const std::string& text, char* buffer, std::int32_t maximum, std::int32_t* copied) {
  const std::int32_t n = std::min(static_cast<std::int32_t>(text.size()), maximum);
  std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
  buffer[n] = '\0';
  *copied = n;
  return 0;
}

TEST(CliTextCopy, BuffersGrowUntilNothingIsCut) {
  for (std::size_t size : {0u, 15u, 16u, 17u, 1000u}) {
    const std::string text(size, 'q');
    std::string got;
    halvik_cli::CopyBounded([&](char* b, std::int32_t n, std::int32_t* l) { return Bounded(text, b, n, l); }, &got, 16);
    EXPECT_EQ(got, text) << size;
    halvik_cli::CopyTerminated([&](char* b, std::int32_t n, std::int32_t* l) { return Terminated(text, b, n, l); },
                               &got, 16);
    EXPECT_EQ(got, text) << size;
  }
}

}  // namespace
