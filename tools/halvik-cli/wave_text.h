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

// The same names and values, one a line: "sample_interval  1e-06 s".
std::string InfoText(const WaveInfo& info);

// "index,time_s,value" rows, or "index,value" without a sample interval.
std::string Csv(const std::vector<std::int32_t>& samples, double sampleInterval);

}  // namespace halvik_cli
