#include "commands/session_settings.h"

namespace halvik::commands {

void SetTimeoutMs(Session& session, std::int64_t milliseconds) { session.timeout_ms = milliseconds; }

void SetCallLimitMs(Session& session, std::int64_t milliseconds) { session.call_limit_ms = milliseconds; }

ResultCode SetNonBlocking(Session& session, bool on) {
    if (session.call.InProgress()) return RC_BAD_PARAMETER;
    session.non_blocking = on;
    return RC_OK;
}

void SetTrace(Session& session, halvik_trace_fn fn, void* user) { session.connection.tracer.Set(fn, user); }

void SetTraceStates(Session& session, bool on) { session.connection.tracer.SetStates(on); }

void SetProgress(Session& session, halvik_progress_fn fn, void* user) {
    session.progress = fn;
    session.progress_user = user;
}

}  // namespace halvik::commands
