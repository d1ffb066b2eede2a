// Everything read from a server, as a data file that durvex-sim serves
// (the format is described in tools/README.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records.h"

namespace halvik_cli {

struct SnapshotWaveform {
    std::int32_t number = 0;
    WaveInfo info;
    std::int32_t block_samples = 0;  // samples in the first block
    std::vector<std::int32_t> samples;
    std::string fetched;  // ISO 8601 in UTC, when its last block came
};

struct SnapshotDevice {
    char id = 0;
    std::string name;
    std::string description;
    std::vector<EventRecord> events;
    std::vector<SnapshotWaveform> waveforms;
};

struct Snapshot {
    StatusRecord status;
    std::vector<SnapshotDevice> devices;
    std::vector<LogEntry> logs;
};

// The same snapshot always gives the same document, key for key.
nlohmann::ordered_json SnapshotJson(const Snapshot& snapshot);

// The document as a person can read it: objects one key a line, arrays of
// numbers and texts on one line, or 16 values a line when long.
std::string DataFileText(const nlohmann::ordered_json& document);

}  // namespace halvik_cli
