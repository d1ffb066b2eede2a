// The simulator's data: devices with their events and waveforms, logs, and
// extra commands with fixed replies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace durvex {

enum class RunState { Stop, Run, Pause, Idle, Error };

struct Event {
    std::int32_t number = 0;
    std::int32_t type = 0;
    std::string type_text;
    bool has_time = false;               // without a time the reply has no TIME line
    std::array<std::int32_t, 6> time{};  // year, month, day, hour, minute, second
    double time_fraction = 0.0;          // seconds after time[5]
    // Waveform number and the sample index inside it where the event lies.
    std::optional<std::pair<std::int32_t, std::int32_t>> wave;
    std::vector<std::pair<std::string, std::string>> fields;
};

struct Waveform {
    std::int32_t number = 0;
    int bits = 16;                  // sample width; a multiple of 4 up to 32
    int block_samples = 1024;       // samples per block (the last may hold fewer)
    double sample_interval = 1e-6;  // seconds between samples
    double scale = 1.0;             // physical units per count
    double offset = 0.0;            // physical value of count 0
    std::int32_t trigger = 0;       // sample index of the trigger
    std::vector<std::int32_t> samples;

    int BlockCount() const {
        if (samples.empty() || block_samples <= 0) return 0;
        const auto size = static_cast<long long>(samples.size());
        return static_cast<int>((size + block_samples - 1) / block_samples);
    }
};

struct Device {
    char id = 'A';
    std::string name;
    std::string description;
    std::vector<Event> events;
    std::vector<Waveform> waveforms;
};

struct Log {
    std::string name;
    std::vector<std::string> lines;
};

// A command that the data adds to the built-in ones, with its fixed reply.
struct Dialogue {
    enum class Kind { Ok, Warning, Error };
    std::string command;
    Kind kind = Kind::Ok;
    // For an OK reply the text after "OK " and the lines after it; otherwise
    // the one text after "WARNING " or "ERROR ".
    std::vector<std::string> lines;
};

struct DataSet {
    std::vector<Device> devices;
    std::vector<Log> logs;
    std::string script;  // script source loaded at start; may be empty
    // The run state at start, as GET STATUS reports it.
    RunState script_state = RunState::Stop;
    RunState do_state = RunState::Idle;
    std::string open_file;
    std::vector<Dialogue> dialogues;
};

// The set served when no data file is given.
DataSet DefaultDataSet();

}  // namespace durvex
