// The simulator's command handlers and the state they share. Every
// handler returns one whole reply payload.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace durvex {

enum class RunState { Stop, Run, Pause, Idle, Error };
const char* RunStateWord(RunState state);

struct SimState {
  DataSet data;
  RunState script = RunState::Stop;
  RunState doState = RunState::Idle;
  int doPollsLeft = 0;  // status reports until a running DO finishes
  std::string source;   // loaded script
  std::string openFile;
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

std::string HandleGetStatus(SimState& state);
std::string HandleReset(SimState& state);
std::string HandleDo(SimState& state, const CommandLine& line);
std::string HandleFile(SimState& state, const CommandLine& line);
std::string HandleScript(SimState& state, const CommandLine& line);

std::string HandleGetDevices(const SimState& state);
std::string HandleGetLog(const SimState& state, const CommandLine& line);

std::string HandleDevice(SimState& state, const CommandLine& line);

}  // namespace durvex
