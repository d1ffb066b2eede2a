// What the commands read from a server, independent of how it is shown.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace halvik_cli {

// The reply to GET STATUS: the two states (-1 when unknown) and every line
// after the OK line as the server sent it (SOURCE=..., FILE=..., ...).
struct StatusRecord {
    std::int32_t script = -1;
    std::int32_t do_state = -1;
    std::vector<std::string> lines;
};

// "1 block", "4 blocks": a count with its noun.
std::string Counted(long long n, const std::string& noun);

// The word for a run state, "UNKNOWN" for anything else.
const char* StateName(std::int32_t state);
// The value of the first "KEY=value" line, any letter case in KEY; false if none.
bool StatusValue(const StatusRecord& status, const std::string& key, std::string* value);

struct DeviceEntry {
    std::int32_t number = 0;
    std::int32_t id = 0;  // 0 when the entry names none
    std::string text;     // "name:id:description"
};

// The entry's text split at the colons around the identifier.
std::pair<std::string, std::string> NameAndDescription(const std::string& text);

struct LogEntry {
    std::int32_t number = 0;
    std::string text;         // "name:..."
    std::int32_t length = 0;  // of the contents
    std::string contents;     // lines joined by CR LF
};

// Text split at CR LF; nothing for an empty text.
std::vector<std::string> SplitLines(const std::string& text);
// The log's name: its text up to the last ':', since what follows the
// name ("5 lines") holds none and a name may ("bench:2").
std::string LogName(const LogEntry& log);

struct EventRecord {
    std::int32_t number = -1;
    std::int32_t type = -1;
    std::string type_text;
    bool has_time = false;
    std::int32_t time[6] = {};
    double time_real = 0.0;
    bool has_wave = false;
    std::int32_t wave[2] = {};
    std::vector<std::pair<std::string, std::string>> fields;
};

// A waveform's description. The library gives the six values no meaning;
// the names are those of the convention in tools/README.md.
struct WaveInfo {
    double sample_interval = 0;  // seconds between samples
    std::int32_t sample_count = 0;
    double scale = 0;   // physical units per count
    double offset = 0;  // physical value of count 0
    std::int32_t bits = 0;
    std::int32_t trigger = 0;  // sample index of the trigger
    std::int32_t blocks = 0;
};

// Which waveform, from where and when: what the files that carry a
// waveform say of it beside its description.
struct WaveSource {
    std::string device;  // the identifier character
    std::int32_t number = 0;
    std::string server;              // host:port
    std::string fetched;             // ISO 8601 in UTC, when its last block came
    std::int32_t block_samples = 0;  // samples in block 1
};

}  // namespace halvik_cli
