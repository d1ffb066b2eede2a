/*
 * Draws samples as an SVG text of fixed size, appended piece by piece to one string. RenderSvg
 * first settles the two data ranges and the time unit, then has the axes and the trace map their
 * values through those same ranges, which keeps grid and curve aligned. NiceTicks chooses the tick
 * values, and DecimalsFor derives from their spacing how many digits the labels need. The helpers
 * keep no state, and the looks come from the style classes RenderSvg writes at the top.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halvik_cli {
namespace {

constexpr double kWidth = 1000, kHeight = 560;
constexpr double kLeft = 90, kRight = 30, kTop = 78, kBottom = 70;
// The margins leave a plot area of 880 by 412; titles, tick labels and axis labels are placed in
// the margins.
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Number(double v, int decimals) {
  char text[48];
  // Rounding residue and negative zero are printed as plain 0, never as "-0".
  std::snprintf(text, sizeof text, "%.*f", decimals, std::abs(v) < 1e-12 ? 0.0 : v);
  return text;
}

int DecimalsFor(const std::vector<double>& ticks) {
  if (ticks.size() < 2) return 0;
  const double step = ticks[1] - ticks[0];
  // A step of 0.05 has a logarithm of about -1.3, floored to -2, so 2 decimals; a step of 20 gives
  // 0. The 1e-9 keeps a step that comes out a hair under 0.1 from being given a second decimal.
  return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

// Maps linearly from data to drawing. low and high must differ, or Map divides by zero; RenderSvg
// and ValueRange see to that.
struct Range {
  double low, high;
  double Map(double v, double from, double to) const { return from + (v - low) / (high - low) * (to - from); }
};

// Only the text is escaped. anchor and extra go into the tag as they are, so they must be ready
// markup, and short enough for head, since snprintf cuts what does not fit.
std::string Text(double x, double y, const std::string& anchor, const std::string& text, const char* extra = "") {
  char head[160];
  std::snprintf(head, sizeof head, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\"%s>", x, y, anchor.c_str(), extra);
  return head + Escape(text) + "</text>\n";
}

std::string Line(double x1, double y1, double x2, double y2, const char* style) {
  char text[200];
  std::snprintf(text, sizeof text, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" %s/>\n", x1, y1, x2, y2, style);
  return text;
}

std::string XAxis(const Range& x, double scale, const std::string& label) {
  std::string svg;
  // Ticks are chosen in the unit shown, so that the labels are round, and divided back into
  // seconds for the mapping. For 0 to 0.02 s in ms the step is 2; tick 4 is 0.004 s and lands at
  // 90 + 0.2 * 880 = 266.
  const auto ticks = NiceTicks(x.low * scale, x.high * scale, 10);
  const int decimals = DecimalsFor(ticks);
  for (double t : ticks) {
    const double px = x.Map(t / scale, kLeft, kLeft + kPlotW);
    svg += Line(px, kTop, px, kTop + kPlotH, "class=\"grid\"");
    svg += Line(px, kTop + kPlotH, px, kTop + kPlotH + 6, "class=\"axis\"");
    svg += Text(px, kTop + kPlotH + 22, "middle", Number(t, decimals));
  }
  svg += Text(kLeft + kPlotW / 2, kHeight - 18, "middle", label, " class=\"label\"");
  return svg;
}

std::string YAxis(const Range& y) {
  std::string svg;
  const auto ticks = NiceTicks(y.low, y.high, 8);
  const int decimals = DecimalsFor(ticks);
  for (double t : ticks) {
    // Bottom comes before top because y grows downwards in SVG; larger values must end up higher.
    const double py = y.Map(t, kTop + kPlotH, kTop);
    // The exact comparison works because NiceTicks stores a literal 0.0 for that tick.
    svg += Line(kLeft, py, kLeft + kPlotW, py, t == 0 ? "class=\"zero\"" : "class=\"grid\"");
    svg += Line(kLeft - 6, py, kLeft, py, "class=\"axis\"");
    svg += Text(kLeft - 10, py + 4, "end", Number(t, decimals));
  }
  char rotate[96];
  // Turned about the label's own anchor point, so that it stays where it is placed.
  std::snprintf(rotate, sizeof rotate, " class=\"label\" transform=\"rotate(-90 %.1f %.1f)\"", 22.0, kTop + kPlotH / 2);
  svg += Text(22, kTop + kPlotH / 2, "middle", "sample value (counts)", rotate);
  return svg;
}

// One point per sample, or a min/max pair per pixel column when the
// samples outnumber the columns.
std::string Trace(const std::vector<std::int16_t>& s, const Range& x, const Range& y, double step) {
  std::string points;
  char p[48];
  const auto add = [&](double index, double value) {
    std::snprintf(p, sizeof p, "%.1f,%.1f ", x.Map(index * step, kLeft, kLeft + kPlotW), y.Map(value, kTop + kPlotH, kTop));
    points += p;
  };
  const std::size_t columns = static_cast<std::size_t>(kPlotW);
  // Up to 1760 samples are drawn one by one. Beyond that each of the 880 columns gives two points,
  // so the path stops growing with the input.
  if (s.size() <= 2 * columns) {
    for (std::size_t i = 0; i < s.size(); ++i) add(static_cast<double>(i), s[i]);
  } else {
    for (std::size_t c = 0; c < columns; ++c) {
      // Each column starts where the one before ended, so no sample is missed or used twice. With
      // 2000 samples, column 0 takes 0 and 1, column 1 takes 2 and 3.
      const std::size_t from = c * s.size() / columns, to = std::max(from + 1, (c + 1) * s.size() / columns);
      const auto [lo, hi] = std::minmax_element(s.begin() + static_cast<std::ptrdiff_t>(from),
                                                s.begin() + static_cast<std::ptrdiff_t>(to));
      // The minimum goes at the column's first index and the maximum at its last, wherever they
      // really occurred: the outline is true, the order within a column is not.
      add(static_cast<double>(from), *lo);
      add(static_cast<double>(to - 1), *hi);
    }
  }
  return "<polyline class=\"trace\" points=\"" + points + "\"/>\n";
}

Range ValueRange(const std::vector<std::int16_t>& samples) {
  if (samples.empty()) return {-1, 1};
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  // A span of at least 1 keeps the range open for constant samples: all at 5 gives 4.94 to 5.06.
  const double span = std::max(1.0, static_cast<double>(*hi) - *lo);
  return {*lo - span * 0.06, *hi + span * 0.06};
}

}  // namespace

std::vector<double> NiceTicks(double low, double high, int target) {
  std::vector<double> ticks;
  // Written as a negation so that NaN bounds are turned away as well.
  if (!(high > low) || target < 1 || !std::isfinite(high - low)) return ticks;
  const double rough = (high - low) / target;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  const double ratio = rough / power;
  // For 0 to 37 with target 8, rough is 4.625 and power 1, so the step is 5 and the ticks run from
  // 0 to 35.
  const double step = power * (ratio < 1.5 ? 1 : ratio < 3 ? 2 : ratio < 7 ? 5 : 10);
  const double first = std::ceil(low / step - 1e-9);
  const double last = std::floor(high / step + 1e-9);
  // Multiplying whole numbers by the step avoids the error that repeated adding would build up.
  // The 1e-9 above keeps a bound that is itself a multiple.
  for (double k = first; k <= last && ticks.size() < 1000; k += 1) ticks.push_back(k == 0 ? 0.0 : k * step);
  return ticks;
}

TimeUnit PickTimeUnit(double largest) {
  if (largest >= 1.0) return {"s", 1.0};
  if (largest >= 1e-3) return {"ms", 1e-3};
  if (largest >= 1e-6) return {"\u00B5s", 1e-6};
  return {"ns", 1e-9};
}

std::string RenderSvg(const PlotInput& in) {
  const bool timed = in.sampleInterval > 0 && std::isfinite(in.sampleInterval);
  const double step = timed ? in.sampleInterval : 1.0;
  // Counting at least 2 samples gives the x range a width even for none or one.
  const double last = static_cast<double>(std::max<std::size_t>(in.samples.size(), 2) - 1) * step;
  const Range x{0.0, last};
  const Range y = ValueRange(in.samples);
  const TimeUnit unit = PickTimeUnit(last);
  const double scale = timed ? 1.0 / unit.seconds : 1.0;
  const std::string xLabel = timed ? std::string("time (") + unit.name + ")" : "sample index";

  char head[512];
  std::snprintf(head, sizeof head,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"13\">\n",
                kWidth, kHeight, kWidth, kHeight);
  std::string svg = head;
  svg += "<style>.grid{stroke:#e3e3e3;stroke-width:1}.zero{stroke:#9a9a9a;stroke-width:1}"
         ".axis{stroke:#333;stroke-width:1}.trace{fill:none;stroke:#1f5fbf;stroke-width:1.2;"
         "stroke-linejoin:round}.label{font-size:14px}.title{font-size:19px;font-weight:bold}"
         ".subtitle{fill:#555}</style>\n";
  // Later elements paint over earlier ones, so the background comes first and the trace last.
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += Text(kWidth / 2, 30, "middle", in.title, " class=\"title\"");
  svg += Text(kWidth / 2, 52, "middle", in.subtitle, " class=\"subtitle\"");
  svg += XAxis(x, scale, xLabel);
  svg += YAxis(y);
  char frame[160];
  std::snprintf(frame, sizeof frame, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" class=\"axis\"/>\n",
                kLeft, kTop, kPlotW, kPlotH);
  svg += frame;
  if (!in.samples.empty()) svg += Trace(in.samples, x, y, step);
  svg += "</svg>\n";
  return svg;
}

}  // namespace halvik_cli
