#include "wave_text.h"

#include <cstdio>

namespace halvik_cli {
namespace {

std::string Real(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

}  // namespace

nlohmann::ordered_json InfoJson(const WaveInfo& info) {
  return {{"sample_interval", info.sampleInterval},
          {"sample_count", info.sampleCount},
          {"scale", info.scale},
          {"offset", info.offset},
          {"bits", info.bits},
          {"trigger", info.trigger},
          {"blocks", info.blocks}};
}

std::string InfoText(const WaveInfo& info) {
  const std::pair<const char*, std::string> rows[] = {
      {"sample_interval", Real(info.sampleInterval) + " s"},
      {"sample_count", std::to_string(info.sampleCount)},
      {"scale", Real(info.scale) + " per count"},
      {"offset", Real(info.offset)},
      {"bits", std::to_string(info.bits)},
      {"trigger", "sample " + std::to_string(info.trigger)},
      {"blocks", std::to_string(info.blocks)},
  };
  std::string text;
  char line[128];
  for (const auto& [name, value] : rows) {
    std::snprintf(line, sizeof line, "%-16s %s\n", name, value.c_str());
    text += line;
  }
  return text;
}

std::string Csv(const std::vector<std::int32_t>& samples, double sampleInterval) {
  const bool timed = sampleInterval > 0;
  std::string csv = timed ? "index,time_s,value\n" : "index,value\n";
  char line[80];
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (timed) {
      std::snprintf(line, sizeof line, "%zu,%.9g,%d\n", i, static_cast<double>(i) * sampleInterval, samples[i]);
    } else {
      std::snprintf(line, sizeof line, "%zu,%d\n", i, samples[i]);
    }
    csv += line;
  }
  return csv;
}

}  // namespace halvik_cli
