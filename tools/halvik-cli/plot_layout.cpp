#include "plot_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halvik_cli {
namespace {

std::string Number(double v, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, std::abs(v) < 1e-12 ? 0.0 : v);
  return text;
}

int DecimalsFor(const std::vector<double>& ticks) {
  if (ticks.size() < 2) return 0;
  const double step = ticks[1] - ticks[0];
  return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

// "%g" with up to six digits, for the axis end and the trigger.
std::string Short(double v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

void ValueAxis(const std::vector<std::int32_t>& samples, PlotLayout* p) {
  double low = -1, high = 1;
  if (!samples.empty()) {
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    const double span = std::max(1.0, static_cast<double>(*hi) - *lo);
    low = *lo - span * 0.06;
    high = *hi + span * 0.06;
  }
  p->valueLow = low;
  p->valueHigh = high;
  const auto ticks = NiceTicks(low, high, 8);
  const int decimals = DecimalsFor(ticks);
  for (double t : ticks) p->yTicks.push_back({p->Y(t), Number(t, decimals)});
}

// Ticks in the axis unit (unitsPerSample from one sample to the next);
// none so close to the end that its label would run into the end's own.
void TimeAxis(double lastSample, double unitsPerSample, const std::string& unit, PlotLayout* p) {
  const double end = lastSample * unitsPerSample;
  const auto ticks = NiceTicks(0, end, 10);
  const int decimals = DecimalsFor(ticks);
  for (double t : ticks) {
    const double pixel = kPlotLeft + t / end * kPlotWidth;
    if (kPlotLeft + kPlotWidth - pixel < 0.07 * kPlotWidth) continue;
    p->xTicks.push_back({pixel, Number(t, decimals)});
  }
  p->xEnd = {kPlotLeft + kPlotWidth, Short(end) + (unit.empty() ? "" : " " + unit)};
}

}  // namespace

std::vector<double> NiceTicks(double low, double high, int target) {
  std::vector<double> ticks;
  if (!(high > low) || target < 1 || !std::isfinite(high - low)) return ticks;
  const double rough = (high - low) / target;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  const double ratio = rough / power;
  const double step = power * (ratio < 1.5 ? 1 : ratio < 3 ? 2 : ratio < 7 ? 5 : 10);
  const double first = std::ceil(low / step - 1e-9);
  const double last = std::floor(high / step + 1e-9);
  for (double k = first; k <= last && ticks.size() < 1000; k += 1) ticks.push_back(k == 0 ? 0.0 : k * step);
  return ticks;
}

TimeUnit PickTimeUnit(double largest) {
  if (largest >= 1.0) return {"s", 1.0};
  if (largest >= 1e-3) return {"ms", 1e-3};
  if (largest >= 1e-6) return {"\u00B5s", 1e-6};
  return {"ns", 1e-9};
}

std::string FormatTime(double seconds) {
  if (seconds == 0) return "0 s";
  const TimeUnit unit = PickTimeUnit(seconds);
  return Short(seconds / unit.seconds) + " " + unit.name;
}

PlotLayout LayOut(const PlotInput& in) {
  PlotLayout p;
  p.title = in.title;
  p.subtitle = in.subtitle;
  const bool timed = in.sampleInterval > 0 && std::isfinite(in.sampleInterval);
  const double lastSample = static_cast<double>(std::max<std::size_t>(in.samples.size(), 2) - 1);
  p.pixelsPerSample = kPlotWidth / lastSample;
  if (timed) {
    const TimeUnit unit = PickTimeUnit(lastSample * in.sampleInterval);
    p.xLabel = std::string("time (") + unit.name + ")";
    TimeAxis(lastSample, in.sampleInterval / unit.seconds, unit.name, &p);
  } else {
    p.xLabel = "sample index";
    TimeAxis(lastSample, 1.0, "", &p);
  }
  p.yLabel = "sample value (counts)";
  ValueAxis(in.samples, &p);
  if (in.trigger >= 0 && static_cast<std::size_t>(in.trigger) < in.samples.size()) {
    const auto at = static_cast<std::size_t>(in.trigger);
    std::string label = "trigger: sample " + std::to_string(at);
    if (timed) label += " (" + FormatTime(static_cast<double>(at) * in.sampleInterval) + ")";
    p.hasTrigger = true;
    p.trigger = {p.X(at), label};
  }
  return p;
}

}  // namespace halvik_cli
