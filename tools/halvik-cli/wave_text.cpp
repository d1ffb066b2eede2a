/*
 * Turns a waveform's description and samples into text or JSON held in memory; nothing here does
 * I/O or keeps state between calls. Text rows and CSV reals share the nine-digit "%.9g" form,
 * while the JSON keeps the numbers themselves. Scaled values are computed apart from the CSV, so a
 * caller wanting that column makes them first and passes them in.
 */
#include "wave_text.h"

#include <cstdio>

namespace halvik_cli {

std::string Real(double v) {
    // Nine digits with sign, point and exponent fit well within 40 characters.
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::vector<double> ScaledValues(const std::vector<std::int32_t>& samples, const WaveInfo& info) {
    std::vector<double> values;
    values.reserve(samples.size());
    // With offset 0.5 and scale 0.25, a count of 4 becomes 1.5.
    for (const std::int32_t s : samples) values.push_back(info.offset + info.scale * s);
    return values;
}

nlohmann::ordered_json InfoJson(const WaveInfo& info) {
    // A braced list of pairs that each start with a string becomes a JSON object, and ordered_json
    // keeps the keys in this order.
    return {{"sample_interval", info.sample_interval},
            {"sample_count", info.sample_count},
            {"scale", info.scale},
            {"offset", info.offset},
            {"bits", info.bits},
            {"trigger", info.trigger},
            {"blocks", info.blocks}};
}

nlohmann::ordered_json WaveJson(const WaveSource& source, const WaveInfo& info) {
    nlohmann::ordered_json time = nullptr;
    // A zero, negative or NaN interval fails this test, so the key stays present with null.
    if (info.sample_interval > 0) time = {{"start", 0.0}, {"interval", info.sample_interval}, {"units", "s"}};
    return {{"device", source.device}, {"waveform", source.number}, {"info", InfoJson(info)}, {"time", time},
            {"server", source.server}, {"fetched", source.fetched}};
}

std::string InfoText(const WaveInfo& info) {
    const std::pair<const char*, std::string> rows[] = {
        {"sample_interval", Real(info.sample_interval) + " s"},
        {"sample_count", std::to_string(info.sample_count)},
        {"scale", Real(info.scale) + " per count"},
        {"offset", Real(info.offset)},
        {"bits", std::to_string(info.bits)},
        {"trigger", "sample " + std::to_string(info.trigger)},
        {"blocks", std::to_string(info.blocks)},
    };
    std::string text;
    char line[128];
    for (const auto& [name, value] : rows) {
        // Names are padded to 16 columns; the longest has 15 characters, so the values line up.
        std::snprintf(line, sizeof line, "%-16s %s\n", name, value.c_str());
        text += line;
    }
    return text;
}

// `scaled`, when given, must hold at least one value per sample, as it is read by sample index. No
// samples gives the header alone.
std::string Csv(const std::vector<std::int32_t>& samples, double sample_interval, const ScaledColumn* scaled) {
    const bool timed = sample_interval > 0;
    std::string csv = timed ? "index,time_s,value" : "index,value";
    if (scaled) csv += scaled->unit.empty() ? ",scaled" : ",scaled_" + scaled->unit;
    csv += "\n";
    char line[120];
    for (std::size_t i = 0; i < samples.size(); ++i) {
        int n = timed ? std::snprintf(line, sizeof line, "%zu,%.9g,%d", i, static_cast<double>(i) * sample_interval,
                                      samples[i])
                      : std::snprintf(line, sizeof line, "%zu,%d", i, samples[i]);
        // n excludes the terminating null, so this overwrites it and continues the row.
        if (scaled) std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ",%.9g", scaled->values[i]);
        csv += line;
        csv += '\n';
    }
    return csv;
}

}  // namespace halvik_cli
