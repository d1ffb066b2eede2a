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
  double sampleInterval = 0.0;
  // Sample index to mark as the trigger; outside the samples: no mark.
  std::int64_t trigger = -1;
  std::vector<std::int32_t> samples;
};

// The whole file in the format; empty, with *error saying why, on failure.
std::string RenderPlot(const PlotInput& input, PlotFormat format, std::string* error);

}  // namespace halvik_cli
