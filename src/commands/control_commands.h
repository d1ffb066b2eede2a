// Run control: status, reset, exit, the text commands and the script
// commands. Arguments are checked by the caller.
#pragma once

#include <cstdint>

#include "commands/session.h"

namespace halvik::commands {

// Stores the reply's script and DO states on RC_OK only.
ResultCode GetStatus(Session& session, std::int32_t* script_state, std::int32_t* do_state);
ResultCode Reset(Session& session);
ResultCode Exit(Session& session);
// text is a NUL-terminated host text, sent after the command's prefix.
ResultCode Do(Session& session, const char* text);
ResultCode FileOpen(Session& session, const char* text);
ResultCode ScriptSource(Session& session, const char* text);
// action is SA_END to SA_RUN.
ResultCode ScriptControl(Session& session, std::int32_t action);

}  // namespace halvik::commands
