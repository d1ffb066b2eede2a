// Run control: status, reset, DO, FILE OPEN and the script commands.
#include "commands.h"
#include "reply.h"

namespace durvex {

const char* RunStateWord(RunState state) {
  switch (state) {
    case RunState::Stop: return "STOP";
    case RunState::Run: return "RUN";
    case RunState::Pause: return "PAUSE";
    case RunState::Idle: return "IDLE";
    case RunState::Error: return "ERROR";
  }
  return "ERROR";
}

std::string HandleGetStatus(SimState& state) {
  ReplyBuilder reply(std::string("GET STATUS SCRIPT=") + RunStateWord(state.script) +
                     " DO=" + RunStateWord(state.doState));
  reply.Line("SOURCE=" + state.source).Line("FILE=" + state.openFile);
  // A DO runs until one status report has shown it running.
  if (state.doState == RunState::Run && --state.doPollsLeft <= 0) state.doState = RunState::Idle;
  return reply.Payload();
}

std::string HandleReset(SimState& state) {
  state.script = RunState::Stop;
  state.doState = RunState::Idle;
  state.doPollsLeft = 0;
  state.openFile.clear();
  state.cursor.clear();
  return ReplyBuilder("RESET").Payload();
}

std::string HandleDo(SimState& state, const CommandLine& line) {
  const std::string text = line.After(1);
  if (text.empty()) return ErrorReply("DO needs a command text");
  // A command text beginning with FAIL lets hosts see a failed DO.
  const bool fails = CommandLine(text).Upper(0).starts_with("FAIL");
  state.doState = fails ? RunState::Error : RunState::Run;
  state.doPollsLeft = fails ? 0 : 1;
  return ReplyBuilder("DO").Line("COMMAND=" + Printable(text)).Payload();
}

std::string HandleFile(SimState& state, const CommandLine& line) {
  if (line.Upper(1) != "OPEN") return ErrorReply("Unknown FILE request: " + Printable(line.After(1)));
  const std::string name = line.After(2);
  if (name.empty()) return ErrorReply("FILE OPEN needs a file name");
  state.openFile = Printable(name);
  return ReplyBuilder("FILE OPEN").Line("FILE=" + state.openFile).Payload();
}

namespace {

std::string ScriptReply(const SimState& state, const char* action) {
  return ReplyBuilder(std::string("SCRIPT ") + action)
      .Line(std::string("STATE=") + RunStateWord(state.script))
      .Payload();
}

std::string ScriptSource(SimState& state, const std::string& name) {
  if (name.empty()) return ErrorReply("SCRIPT SOURCE needs a file name");
  if (state.script == RunState::Run || state.script == RunState::Pause) {
    return ErrorReply("A script is running; end it first");
  }
  state.source = Printable(name);
  state.script = RunState::Stop;
  return ReplyBuilder("SCRIPT SOURCE").Line("SOURCE=" + state.source).Payload();
}

std::string ScriptRun(SimState& state) {
  if (state.source.empty()) return ErrorReply("No script loaded; use SCRIPT SOURCE first");
  if (state.script == RunState::Run) return WarningReply("The script is already running");
  if (state.script == RunState::Pause) return ErrorReply("The script is paused; use SCRIPT RESUME");
  state.script = RunState::Run;
  return ScriptReply(state, "RUN");
}

// A step allowed only from one state.
std::string ScriptMove(SimState& state, RunState from, RunState to, const char* action, const char* refusal) {
  if (state.script != from) return ErrorReply(refusal);
  state.script = to;
  return ScriptReply(state, action);
}

}  // namespace

std::string HandleScript(SimState& state, const CommandLine& line) {
  const std::string action = line.Upper(1);
  if (action == "SOURCE") return ScriptSource(state, line.After(2));
  if (line.Size() != 2) return ErrorReply("Unknown script command: " + Printable(line.After(1)));
  if (action == "RUN") return ScriptRun(state);
  if (action == "PAUSE") return ScriptMove(state, RunState::Run, RunState::Pause, "PAUSE", "No script is running");
  if (action == "RESUME") return ScriptMove(state, RunState::Pause, RunState::Run, "RESUME", "The script is not paused");
  if (action == "END") {
    // Ending what is not running is harmless: a warning, not an error.
    if (state.script != RunState::Run && state.script != RunState::Pause) return WarningReply("No script is running");
    state.script = RunState::Stop;
    return ScriptReply(state, "END");
  }
  return ErrorReply("Unknown script command: " + Printable(line.After(1)));
}

}  // namespace durvex
