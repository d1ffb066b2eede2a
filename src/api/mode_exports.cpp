// How a session waits: blocking or not, what a call in progress waits
// for, the call limit; and its hooks.
#include "api/default_session.h"
#include "commands/session_settings.h"

using namespace halvik;
using namespace halvik::api;
using commands::Session;

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SetNonBlocking(halvik_session* session, int32_t on) {
    return OnSession(session, [&](Session& s) { return commands::SetNonBlocking(s, on != 0); });
}

extern "C" HALVIK_API intptr_t HALVIK_CALL halvik_Session_Socket(const halvik_session* session) {
    if (session == nullptr) return -1;
    const platform::SocketHandle handle = commands::SocketOf(session->session);
    return handle == platform::kNoSocket ? -1 : static_cast<intptr_t>(handle);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Wants(const halvik_session* session, int32_t* events,
                                                               int32_t* timeoutMs) {
    if (session == nullptr || events == nullptr || timeoutMs == nullptr) return RC_BAD_PARAMETER;
    commands::Wants(session->session, events, timeoutMs);
    return RC_OK;
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SetCallLimitMs(halvik_session* session, int32_t milliseconds) {
    return OnSession(session, [&](Session& s) {
        if (milliseconds < 0) return RC_BAD_PARAMETER;
        commands::SetCallLimitMs(s, milliseconds);
        return RC_OK;
    });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SetProgress(halvik_session* session, halvik_progress_fn fn,
                                                                     void* user) {
    return OnSession(session, [&](Session& s) {
        commands::SetProgress(s, fn, user);
        return RC_OK;
    });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SetTrace(halvik_session* session, halvik_trace_fn fn,
                                                                  void* user) {
    return OnSession(session, [&](Session& s) {
        commands::SetTrace(s, fn, user);
        return RC_OK;
    });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SetTraceStates(halvik_session* session, int32_t on) {
    return OnSession(session, [&](Session& s) {
        commands::SetTraceStates(s, on != 0);
        return RC_OK;
    });
}
