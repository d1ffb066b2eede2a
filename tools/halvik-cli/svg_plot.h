// A line plot of samples as a self-contained SVG document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvik_cli {

struct PlotInput {
  std::string title;
  std::string subtitle;
  // Seconds between samples; 0 or less plots against the sample index.
  double sampleInterval = 0.0;
  std::vector<std::int16_t> samples;
};

std::string RenderSvg(const PlotInput& input);

// Tick positions at 1, 2 or 5 times a power of ten covering [low, high],
// about `target` of them.
std::vector<double> NiceTicks(double low, double high, int target);

// The unit that time values up to `largest` seconds read best in, and its size.
struct TimeUnit {
  const char* name;
  double seconds;
};
TimeUnit PickTimeUnit(double largest);

}  // namespace halvik_cli
