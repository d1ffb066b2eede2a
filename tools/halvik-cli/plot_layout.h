// Where everything on the plot goes and what it says, apart from drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plot.h"

namespace halvik_cli {

// The page, and the plotting area's fixed edges, in pixels (points for
// PDF). Its left edge follows from the widest value label.
inline constexpr double kPageWidth = 960, kPageHeight = 540;
inline constexpr double kPlotTop = 78, kPlotHeight = 392, kPlotRight = 930;
// The value axis's title runs upwards with its baseline here; the labels
// keep clear of it.
inline constexpr double kValueTitleX = 24;
inline constexpr double kLabelFont = 13, kTitleFont = 14;

struct Tick {
    double pixel;  // x for the time axis, y for the value axis
    std::string label;
};

// A text's advance width at a font size, as the renderer measures it.
using TextWidth = std::function<double(const std::string& text, double size)>;

struct PlotLayout {
    std::string title, subtitle;
    std::string x_label, y_label;
    std::vector<Tick> x_ticks, y_ticks;
    Tick x_end;                                 // the value at the axis end, under the right corner
    double left = 84, width = kPlotRight - 84;  // the plotting area's left edge and width
    double value_low = 0, value_high = 0;       // at the bottom and the top of the area
    double pixels_per_sample = 0;
    bool has_trigger = false;
    Tick trigger;  // x of the marked sample and its label
    double X(std::size_t sample) const { return left + static_cast<double>(sample) * pixels_per_sample; }
    double Y(double value) const { return kPlotTop + (value_high - value) / (value_high - value_low) * kPlotHeight; }
};

// "digitizer-1 (device A) — waveform 1"; "Device A — waveform 1" when the
// device's name is not known.
std::string PlotTitle(const std::string& device, const std::string& name, std::int32_t waveform);

// The values plotted: the counts, or offset + scale x count.
std::vector<double> PlottedValues(const PlotInput& input);

// width_of measures the value labels, so that the area starts right of the
// widest; without it they are estimated.
PlotLayout LayOut(const PlotInput& input, const TextWidth& width_of = {});

// Tick positions at 1, 2 or 5 times a power of ten covering [low, high],
// about `target` of them.
std::vector<double> NiceTicks(double low, double high, int target);

// The power of ten, a multiple of 3, that value labels up to `largest` are
// shown in (6 for millions: "×10⁶" on the axis); 0 when they read well as
// they are.
int LabelExponent(double largest);

// "×10⁶", "×10⁻³": the factor of an exponent, for the axis title.
std::string TimesTenTo(int exponent);

// The unit that time values up to `largest` seconds read best in, and its size.
struct TimeUnit {
    const char* name;
    double seconds;
};
TimeUnit PickTimeUnit(double largest);

// "1 µs", "2.5 ms", "0.1 s": a time in the unit that reads best.
std::string FormatTime(double seconds);

}  // namespace halvik_cli
