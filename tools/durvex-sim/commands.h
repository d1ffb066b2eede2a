// The simulator's command handlers and the state they work on. Every
// handler returns one whole reply payload.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace durvex {

const char* RunStateWord(RunState state);

// The run state that every client sees and changes.
struct RunStatus {
    RunState script = RunState::Stop;
    RunState do_state = RunState::Idle;
    int do_polls_left = 0;  // status reports until a running DO finishes
    std::string source;     // loaded script
    std::string open_file;
};

// What each connection keeps for itself.
struct ConnectionState {
    std::map<char, std::size_t> cursor;  // current event per device
};

// A command split into blank-separated words, keeping the original text.
class CommandLine {
public:
    explicit CommandLine(std::string_view text);
    std::size_t Size() const { return words_.size(); }
    const std::string& Word(std::size_t i) const { return words_[i]; }
    std::string Upper(std::size_t i) const;  // empty past the end
    // Original text after the first n words, leading blanks skipped.
    std::string After(std::size_t n) const;

private:
    std::string text_;
    std::vector<std::string> words_;
    std::vector<std::size_t> ends_;
};

std::string HandleGetStatus(RunStatus& status);
std::string HandleReset(RunStatus& status);
std::string HandleDo(RunStatus& status, const CommandLine& line);
std::string HandleFile(RunStatus& status, const CommandLine& line);
std::string HandleScript(RunStatus& status, const CommandLine& line);

std::string HandleGetDevices(const DataSet& data);
std::string HandleGetLog(const DataSet& data, const CommandLine& line);

std::string HandleDevice(const DataSet& data, ConnectionState& connection, const CommandLine& line);

}  // namespace durvex
