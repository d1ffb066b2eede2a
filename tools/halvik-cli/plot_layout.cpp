#include "plot_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halvik_cli {
namespace {

// Space between the value axis's title and the labels, and between the
// labels and the area (the tick marks are 6 long).
constexpr double kTitleGap = 10, kLabelGap = 10;
// How far the value title reaches right of its baseline (its descent).
constexpr double kTitleDescent = 4;

std::string Number(double v, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::abs(v) < 1e-12 ? 0.0 : v);
    return text;
}

int DecimalsFor(const std::vector<double>& ticks, double unit) {
    if (ticks.size() < 2) return 0;
    const double step = (ticks[1] - ticks[0]) / unit;
    return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

// "%g" with up to six digits, for the axis end and the trigger.
std::string Short(double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

double EstimatedWidth(const std::string& text, double size) { return 0.64 * size * static_cast<double>(text.size()); }

void ValueAxis(const std::vector<double>& values, const std::string& title, const TextWidth& width_of, PlotLayout* p) {
    double low = -1, high = 1;
    if (!values.empty()) {
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        const double span = *hi - *lo > 0 ? *hi - *lo : std::max(1.0, std::abs(*hi));
        low = *lo - span * 0.06;
        high = *hi + span * 0.06;
    }
    p->value_low = low;
    p->value_high = high;
    const auto ticks = NiceTicks(low, high, 8);
    double largest = 0;
    for (double t : ticks) largest = std::max(largest, std::abs(t));
    const int exponent = LabelExponent(largest);
    const double unit = std::pow(10.0, exponent);
    const int decimals = DecimalsFor(ticks, unit);
    double widest = 0;
    for (double t : ticks) {
        p->y_ticks.push_back({p->Y(t), Number(t / unit, decimals)});
        widest = std::max(widest, (width_of ? width_of : EstimatedWidth)(p->y_ticks.back().label, kLabelFont));
    }
    p->y_label = exponent == 0 ? title : title.substr(0, title.size() - 1) + " " + TimesTenTo(exponent) + ")";
    // The area starts right of the widest label, clear of the axis title.
    p->left = std::max(84.0, kValueTitleX + kTitleDescent + kTitleGap + widest + kLabelGap);
    p->width = kPlotRight - p->left;
}

// The axis end's label: a time with its unit, or a whole sample index.
std::string EndLabel(double end, const std::string& unit) {
    return unit.empty() ? Number(end, 0) : Short(end) + " " + unit;
}

// Ticks in the axis unit (units_per_sample from one sample to the next),
// as many as fit: fewer until no two labels touch, and none whose label
// would run into the end's own.
void TimeAxis(double last_sample, double units_per_sample, const std::string& unit, const TextWidth& width_of,
              PlotLayout* p) {
    const double end = last_sample * units_per_sample;
    const auto measure = [&width_of](const std::string& text) {
        return (width_of ? width_of : EstimatedWidth)(text, kLabelFont);
    };
    p->x_end = {p->left + p->width, EndLabel(end, unit)};
    const double end_from = p->x_end.pixel - measure(p->x_end.label) - kLabelGap;
    for (int target = 10; target >= 1; --target) {
        const auto ticks = NiceTicks(0, end, target);
        const int decimals = DecimalsFor(ticks, 1.0);
        std::vector<Tick> kept;
        double reached = -kPageWidth;
        bool fits = true;
        for (double t : ticks) {
            const Tick tick{p->left + t / end * p->width, Number(t, decimals)};
            const double half = measure(tick.label) / 2;
            if (tick.pixel + half > end_from) continue;
            if (tick.pixel - half < reached + kLabelGap) {
                fits = false;
                break;
            }
            reached = tick.pixel + half;
            kept.push_back(tick);
        }
        if (fits) {
            p->x_ticks = std::move(kept);
            return;
        }
    }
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

int LabelExponent(double largest) {
    if (!(largest > 0) || !std::isfinite(largest)) return 0;
    // Up to five digits before the point, and none of the smallest values
    // lost behind more than three zeros after it.
    if (largest < 1e5 && largest >= 1e-2) return 0;
    return static_cast<int>(std::floor(std::log10(largest) / 3.0)) * 3;
}

std::string TimesTenTo(int exponent) {
    static const char* const kDigits[] = {"\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
                                          "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
    std::string text = "\u00D710";
    if (exponent < 0) text += "\u207B";
    for (const char c : std::to_string(std::abs(exponent))) text += kDigits[c - '0'];
    return text;
}

std::string PlotTitle(const std::string& device, const std::string& name, std::int32_t waveform) {
    const std::string which = name.empty() ? "Device " + device : name + " (device " + device + ")";
    return which + " \u2014 waveform " + std::to_string(waveform);
}

std::vector<double> PlottedValues(const PlotInput& in) {
    std::vector<double> values;
    values.reserve(in.samples.size());
    for (const std::int32_t s : in.samples) values.push_back(in.scaled ? in.offset + in.scale * s : s);
    return values;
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

PlotLayout LayOut(const PlotInput& in, const TextWidth& width_of) {
    PlotLayout p;
    p.title = in.title;
    p.subtitle = in.subtitle;
    // The value axis first: its labels decide where the area starts.
    const std::string valueTitle =
        in.scaled ? (in.unit.empty() ? std::string("value (offset + scale \u00D7 count)") : "value (" + in.unit + ")")
                  : std::string("sample value (counts)");
    ValueAxis(PlottedValues(in), valueTitle, width_of, &p);
    const bool timed = in.sample_interval > 0 && std::isfinite(in.sample_interval);
    const double lastSample = static_cast<double>(std::max<std::size_t>(in.samples.size(), 2) - 1);
    p.pixels_per_sample = p.width / lastSample;
    if (timed) {
        const TimeUnit unit = PickTimeUnit(lastSample * in.sample_interval);
        p.x_label = std::string("time (") + unit.name + ")";
        TimeAxis(lastSample, in.sample_interval / unit.seconds, unit.name, width_of, &p);
    } else {
        p.x_label = "sample index";
        TimeAxis(lastSample, 1.0, "", width_of, &p);
    }
    // A trigger at the first sample is what a waveform without one reports.
    if (in.trigger > 0 && static_cast<std::size_t>(in.trigger) < in.samples.size()) {
        const auto at = static_cast<std::size_t>(in.trigger);
        std::string label = "trigger: sample " + std::to_string(at);
        if (timed) label += " (" + FormatTime(static_cast<double>(at) * in.sample_interval) + ")";
        p.has_trigger = true;
        p.trigger = {p.X(at), label};
    }
    return p;
}

}  // namespace halvik_cli
