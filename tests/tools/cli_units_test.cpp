// The command line's plot axes, shell word splitting and buffer growth.
#include <gtest/gtest.h>

#include <cstring>

#include "shell_words.h"
#include "svg_plot.h"
#include "text_copy.h"

namespace {

using halvik_cli::NiceTicks;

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

TEST(CliPlot, TimeAxisUsesTheUnitThatFitsTheSpan) {
  EXPECT_STREQ(halvik_cli::PickTimeUnit(4.095e-3).name, "ms");
  EXPECT_STREQ(halvik_cli::PickTimeUnit(2.5e-4).name, "\u00B5s");
  EXPECT_STREQ(halvik_cli::PickTimeUnit(3.0).name, "s");
  EXPECT_STREQ(halvik_cli::PickTimeUnit(5e-8).name, "ns");
}

TEST(CliPlot, TheDocumentNamesTheWaveformAndItsAxes) {
  halvik_cli::PlotInput in{"Device A <1> & co", "sub", 1e-6, {0, 100, -100, 50}};
  const std::string svg = halvik_cli::RenderSvg(in);
  EXPECT_NE(svg.find("Device A &lt;1&gt; &amp; co"), std::string::npos);
  EXPECT_NE(svg.find("time (\u00B5s)"), std::string::npos);
  EXPECT_NE(svg.find("sample value (counts)"), std::string::npos);
  EXPECT_NE(svg.find("<polyline"), std::string::npos);
  in.sampleInterval = 0;
  EXPECT_NE(halvik_cli::RenderSvg(in).find("sample index"), std::string::npos);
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
