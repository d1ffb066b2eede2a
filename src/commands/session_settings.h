// How a session runs its calls: its time-out, its call limit, blocking or
// not, and its hooks. Values are checked by the caller. A call in
// progress keeps the time-out and the call limit it began with.
#pragma once

#include <cstdint>

#include "commands/session.h"

namespace halvik::commands {

void SetTimeoutMs(Session& session, std::int64_t milliseconds);
void SetCallLimitMs(Session& session, std::int64_t milliseconds);
// RC_BAD_PARAMETER while a call is in progress: the mode stays.
ResultCode SetNonBlocking(Session& session, bool on);
void SetTrace(Session& session, halvik_trace_fn fn, void* user);
// On: the trace hook is told where each call is too.
void SetTraceStates(Session& session, bool on);
void SetProgress(Session& session, halvik_progress_fn fn, void* user);

}  // namespace halvik::commands
