#include "commands/session_settings.h"

#include <cstdlib>

namespace halvik::commands {

void SetTimeoutMs(Session& session, std::int64_t milliseconds) { session.timeout_ms = milliseconds; }

void SetCallLimitMs(Session& session, std::int64_t milliseconds) { session.call_limit_ms = milliseconds; }

ResultCode SetNonBlocking(Session& session, bool on) {
    if (session.call.InProgress()) return RC_BAD_PARAMETER;
    session.non_blocking = on;
    return RC_OK;
}

void SetTrace(Session& session, halvik_trace_fn fn, void* user) {
    // Read once here, not at each change it would trace.
    const char* states = std::getenv("HALVIK_TRACE_STATES");
    const bool wanted = states != nullptr && states[0] != '\0' && !(states[0] == '0' && states[1] == '\0');
    session.connection.tracer.Set(fn, user, wanted);
}

void SetProgress(Session& session, halvik_progress_fn fn, void* user) {
    session.progress = fn;
    session.progress_user = user;
}

}  // namespace halvik::commands
