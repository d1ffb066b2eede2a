// Run control: status, reset, DO, FILE OPEN and the script commands.
#include "commands.h"
#include "reply.h"

namespace durvex {

// ReadRunState in json_data.cpp compares a data file's words with these strings, so changing one
// changes the accepted file format as well as the status reply.
const char* RunStateWord(RunState state) {
    switch (state) {
        case RunState::Stop:
            return "STOP";
        case RunState::Run:
            return "RUN";
        case RunState::Pause:
            return "PAUSE";
        case RunState::Idle:
            return "IDLE";
        case RunState::Error:
            return "ERROR";
    }
    // Reached only when the value is none of the listed states, since each case above returns.
    return "ERROR";
}

std::string HandleGetStatus(RunStatus& status) {
    // The states are copied into the reply before the count-down below, so the report that uses up
    // the last poll still says RUN. After a DO with do_polls_left at 1, the first GET STATUS shows
    // DO=RUN and drops the count to 0, and the second shows DO=IDLE.
    ReplyBuilder reply(std::string("GET STATUS SCRIPT=") + RunStateWord(status.script) +
                       " DO=" + RunStateWord(status.do_state));
    reply.Line("SOURCE=" + status.source).Line("FILE=" + status.open_file);
    // A DO runs until one status report has shown it running.
    if (status.do_state == RunState::Run && --status.do_polls_left <= 0) status.do_state = RunState::Idle;
    return reply.Payload();
}

// The script source is left in place, so SCRIPT RUN works after a reset without a new SCRIPT
// SOURCE.
std::string HandleReset(RunStatus& status) {
    status.script = RunState::Stop;
    status.do_state = RunState::Idle;
    status.do_polls_left = 0;
    status.open_file.clear();
    return ReplyBuilder("RESET").Payload();
}

// A new DO replaces the state of an earlier one, running or failed; only an empty command text
// leaves it unchanged.
std::string HandleDo(RunStatus& status, const CommandLine& line) {
    const std::string text = line.After(1);
    if (text.empty()) return ErrorReply("DO needs a command text");
    // A command text beginning with FAIL lets hosts see a failed DO.
    const bool fails = CommandLine(text).Upper(0).starts_with("FAIL");
    // A failing DO still gets the normal reply, and the failure shows in GET STATUS. ERROR then
    // stays until the next DO or a RESET, because the status count-down acts on RUN alone.
    status.do_state = fails ? RunState::Error : RunState::Run;
    status.do_polls_left = fails ? 0 : 1;
    return ReplyBuilder("DO").Line("COMMAND=" + Printable(text)).Payload();
}

std::string HandleFile(RunStatus& status, const CommandLine& line) {
    if (line.Upper(1) != "OPEN") return ErrorReply("Unknown FILE request: " + Printable(line.After(1)));
    const std::string name = line.After(2);
    if (name.empty()) return ErrorReply("FILE OPEN needs a file name");
    // Kept in its Printable form, so this reply and later status reports show the same text.
    status.open_file = Printable(name);
    return ReplyBuilder("FILE OPEN").Line("FILE=" + status.open_file).Payload();
}

namespace {

std::string ScriptReply(const RunStatus& status, const char* action) {
    return ReplyBuilder(std::string("SCRIPT ") + action)
        .Line(std::string("STATE=") + RunStateWord(status.script))
        .Payload();
}

// Both refusals come before any change, so a running or paused script keeps its source. Success
// puts the script in STOP whatever its state was.
std::string ScriptSource(RunStatus& status, const std::string& name) {
    if (name.empty()) return ErrorReply("SCRIPT SOURCE needs a file name");
    if (status.script == RunState::Run || status.script == RunState::Pause) {
        return ErrorReply("A script is running; end it first");
    }
    status.source = Printable(name);
    status.script = RunState::Stop;
    return ReplyBuilder("SCRIPT SOURCE").Line("SOURCE=" + status.source).Payload();
}

// A start is accepted from every state but RUN and PAUSE, so a script in ERROR can be run again.
// Asking twice is only a warning, as the wanted state already holds.
std::string ScriptRun(RunStatus& status) {
    if (status.source.empty()) return ErrorReply("No script loaded; use SCRIPT SOURCE first");
    if (status.script == RunState::Run) return WarningReply("The script is already running");
    if (status.script == RunState::Pause) return ErrorReply("The script is paused; use SCRIPT RESUME");
    status.script = RunState::Run;
    return ScriptReply(status, "RUN");
}

// A step allowed only from one state.
std::string ScriptMove(RunStatus& status, RunState from, RunState to, const char* action, const char* refusal) {
    if (status.script != from) return ErrorReply(refusal);
    status.script = to;
    return ScriptReply(status, action);
}

}  // namespace

std::string HandleScript(RunStatus& status, const CommandLine& line) {
    const std::string action = line.Upper(1);
    // SOURCE is taken out before the word count is checked, because its file name may hold several
    // words. The other actions need exactly two words, so SCRIPT RUN NOW is refused as unknown.
    if (action == "SOURCE") return ScriptSource(status, line.After(2));
    if (line.Size() != 2) return ErrorReply("Unknown script command: " + Printable(line.After(1)));
    if (action == "RUN") return ScriptRun(status);
    if (action == "PAUSE") return ScriptMove(status, RunState::Run, RunState::Pause, "PAUSE", "No script is running");
    if (action == "RESUME")
        return ScriptMove(status, RunState::Pause, RunState::Run, "RESUME", "The script is not paused");
    if (action == "END") {
        // Ending what is not running is harmless: a warning, not an error.
        if (status.script != RunState::Run && status.script != RunState::Pause)
            return WarningReply("No script is running");
        status.script = RunState::Stop;
        return ScriptReply(status, "END");
    }
    return ErrorReply("Unknown script command: " + Printable(line.After(1)));
}

}  // namespace durvex
