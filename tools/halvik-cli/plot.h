// A line plot of a waveform's samples as SVG, PNG or PDF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvik_cli {

enum class PlotFormat { kSvg, kPng, kPdf };

// The format named by the file's extension (.svg, .png, .pdf in any letter
// case); false for any other.
bool PlotFormatFor(const std::string& path, PlotFormat* format);

struct PlotInput {
    std::string title;
    std::string subtitle;
    // Seconds between samples; 0 or less plots against the sample index.
    double sample_interval = 0.0;
    // Sample index of the trigger, marked when it lies inside the samples
    // after the first (0 is where a waveform without a trigger says it is).
    std::int64_t trigger = -1;
    std::vector<std::int32_t> samples;
    // Plot offset + scale x count in place of the counts, in `unit`.
    bool scaled = false;
    double scale = 1.0;
    double offset = 0.0;
    std::string unit;
};

// Where a text was drawn: its ink, in the page's pixels (points for PDF).
struct DrawnText {
    std::string text;
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The whole file in the format; empty, with *error saying why, on failure.
// *texts, when given, receives every text drawn, for checks of the layout.
std::string RenderPlot(const PlotInput& input, PlotFormat format, std::string* error,
                       std::vector<DrawnText>* texts = nullptr);

}  // namespace halvik_cli
