#include "commands/control_commands.h"

#include <cstring>
#include <string_view>

#include "commands/transaction.h"

namespace halvik::commands {
namespace {

// Indexed by the script action.
constexpr std::string_view kScriptCommands[] = {"SCRIPT END", "SCRIPT PAUSE", "SCRIPT RESUME", "SCRIPT RUN"};

// Whether the OK line, the reply's first entry, names either state.
bool HoldsRunStates(const parse::ParsedResponse& parsed) {
    char* line = nullptr;
    if (parsed.GetLine(0, nullptr, &line) != RC_OK) return false;
    return std::strstr(line, "SCRIPT=") != nullptr || std::strstr(line, "DO=") != nullptr;
}

}  // namespace

ResultCode GetStatus(Session& session, std::int32_t* script_state, std::int32_t* do_state) {
    const ResultCode result = RunTransaction(session, {"GET STATUS"}, CMD_GET);
    if (result != RC_OK) return result;
    if (session.rules.status_needs_states && !HoldsRunStates(session.parsed)) {
        session.failure.Set(FailureStep::kReply, 0, "reply holds no SCRIPT= or DO=");
        return RC_COMMAND_MISMATCH;
    }
    session.parsed.GetRunStates(script_state, do_state);
    return RC_OK;
}

ResultCode Reset(Session& session) { return RunTransaction(session, {"RESET"}, CMD_RESET); }

// The server decides what exit means; the connection stays open.
ResultCode Exit(Session& session) { return RunTransaction(session, {"EXIT"}, CMD_EXIT); }

ResultCode Do(Session& session, const char* text) { return RunTransaction(session, {"DO ", text}, CMD_DO); }

ResultCode FileOpen(Session& session, const char* text) {
    return RunTransaction(session, {"FILE OPEN ", text}, CMD_FILE);
}

ResultCode ScriptSource(Session& session, const char* text) {
    return RunTransaction(session, {"SCRIPT SOURCE ", text}, CMD_SCRIPT);
}

// action must be 0 to 3 on entry because it indexes the table directly: 1 sends "SCRIPT PAUSE".
ResultCode ScriptControl(Session& session, std::int32_t action) {
    return RunTransaction(session, {kScriptCommands[action]}, CMD_SCRIPT);
}

}  // namespace halvik::commands
