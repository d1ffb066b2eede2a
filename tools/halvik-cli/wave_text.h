// A waveform's description and samples as text: labelled lines, JSON and CSV.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records.h"

namespace halvik_cli {

// sample_interval, sample_count, scale, offset, bits, trigger, blocks.
nlohmann::ordered_json InfoJson(const WaveInfo& info);

// Which waveform, its description, its time axis ({"start": 0,
// "interval": seconds, "units": "s"}, null without a sample interval) and
// where and when it was fetched: what the JSON says beside the samples.
nlohmann::ordered_json WaveJson(const WaveSource& source, const WaveInfo& info);

// The same names and values, one a line: "sample_interval  1e-06 s".
std::string InfoText(const WaveInfo& info);

// The physical values of counts: offset + scale x count.
std::vector<double> ScaledValues(const std::vector<std::int32_t>& samples, const WaveInfo& info);

// The scaled column of the CSV: its values and unit ("" for none).
struct ScaledColumn {
    std::vector<double> values;
    std::string unit;
};

// "index,time_s,value" rows, or "index,value" without a sample interval;
// with scaled values a column after the counts, headed "scaled" or
// "scaled_<unit>".
std::string Csv(const std::vector<std::int32_t>& samples, double sample_interval, const ScaledColumn* scaled = nullptr);

// "%.9g": a real as the text and the CSV give it.
std::string Real(double v);

}  // namespace halvik_cli
