// Where everything on the plot goes and what it says, apart from drawing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "plot.h"

namespace halvik_cli {

// The page and the plotting area inside it, in pixels (points for PDF).
inline constexpr double kPageWidth = 960, kPageHeight = 540;
inline constexpr double kPlotLeft = 84, kPlotTop = 78, kPlotWidth = 846, kPlotHeight = 392;

struct Tick {
  double pixel;  // x for the time axis, y for the value axis
  std::string label;
};

struct PlotLayout {
  std::string title, subtitle;
  std::string xLabel, yLabel;
  std::vector<Tick> xTicks, yTicks;
  Tick xEnd;  // the value at the axis end, under the right corner
  double valueLow = 0, valueHigh = 0;  // at the bottom and the top of the area
  double pixelsPerSample = 0;
  bool hasTrigger = false;
  Tick trigger;  // x of the marked sample and its label
  double X(std::size_t sample) const { return kPlotLeft + static_cast<double>(sample) * pixelsPerSample; }
  double Y(double value) const { return kPlotTop + (valueHigh - value) / (valueHigh - valueLow) * kPlotHeight; }
};

PlotLayout LayOut(const PlotInput& input);

// Tick positions at 1, 2 or 5 times a power of ten covering [low, high],
// about `target` of them.
std::vector<double> NiceTicks(double low, double high, int target);

// The unit that time values up to `largest` seconds read best in, and its size.
struct TimeUnit {
  const char* name;
  double seconds;
};
TimeUnit PickTimeUnit(double largest);

// "1 µs", "2.5 ms", "0.1 s": a time in the unit that reads best.
std::string FormatTime(double seconds);

}  // namespace halvik_cli
