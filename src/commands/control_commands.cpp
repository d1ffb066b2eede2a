// Run control without a text argument: status, reset, exit and the four
// script commands.
#include <string_view>

#include "commands/transaction.h"
#include "halvik.h"
#include "parse/parsed_response.h"

using namespace halvik;

namespace {

ResultCode RunFixed(std::string_view command, std::int32_t expected_kind) {
    return commands::RunTransaction(command.data(), static_cast<std::int32_t>(command.size()),
                                    expected_kind);
}

// Indexed by the script action.
constexpr std::string_view kScriptCommands[] = {"SCRIPT END", "SCRIPT PAUSE", "SCRIPT RESUME",
                                                "SCRIPT RUN"};

}  // namespace

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_GET_STATUS(int32_t* scriptState,
                                                            int32_t* doState) {
    if (scriptState == nullptr || doState == nullptr) return RC_BAD_PARAMETER;
    *scriptState = -1;
    *doState = -1;
    const ResultCode result = RunFixed("GET STATUS", CMD_GET);
    if (result != RC_OK) return result;
    parse::GetRunStates(scriptState, doState);
    return RC_OK;
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_RESET(void) { return RunFixed("RESET", CMD_RESET); }

// The server decides what exit means; the connection stays open.
extern "C" HALVIK_API int32_t HALVIK_CALL halvik_EXIT(void) { return RunFixed("EXIT", CMD_EXIT); }

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_SCRIPT_Ctrl(int32_t action) {
    if (action < SA_END || action > SA_RUN) return RC_BAD_PARAMETER;
    return RunFixed(kScriptCommands[action], CMD_SCRIPT);
}
