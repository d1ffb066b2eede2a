// How a session waits: blocking or not, what a call in progress waits
// for, the call limit; and its trace hook.
#include "api/default_session.h"
#include "core/limits.h"
#include "platform/socket_api.h"

using namespace halvik;
using namespace halvik::api;
using commands::Session;

namespace halvik::api {
namespace {

// Milliseconds left until the wait under way ends, so that a host never
// wakes before it.
std::int32_t MillisecondsLeft(const commands::Call& call) {
    return ClampToInt32(transport::MillisecondsUntil(call.Deadline(), platform::Sockets().now_us()));
}

}  // namespace
}  // namespace halvik::api

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SetNonBlocking(halvik_session* session, int32_t on) {
    return OnSession(session, [&](Session& s) {
        if (s.call.InProgress()) return RC_BAD_PARAMETER;
        s.non_blocking = on != 0;
        return RC_OK;
    });
}

extern "C" HALVIK_API intptr_t HALVIK_CALL halvik_Session_Socket(const halvik_session* session) {
    if (session == nullptr) return -1;
    const platform::SocketHandle handle = session->session.connection.Handle();
    return handle == platform::kNoSocket ? -1 : static_cast<intptr_t>(handle);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Wants(const halvik_session* session, int32_t* events,
                                                               int32_t* timeoutMs) {
    if (session == nullptr || events == nullptr || timeoutMs == nullptr) return RC_BAD_PARAMETER;
    const commands::Call& call = session->session.call;
    // Only a call that returned HALVIK_RC_IN_PROGRESS waits for the host.
    if (call.stage != commands::Call::Stage::kSuspended) {
        *events = 0;
        *timeoutMs = -1;
        return RC_OK;
    }
    *events = call.waiting.events;
    *timeoutMs = api::MillisecondsLeft(call);
    return RC_OK;
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SetCallLimitMs(halvik_session* session, int32_t milliseconds) {
    return OnSession(session, [&](Session& s) {
        if (milliseconds < 0) return RC_BAD_PARAMETER;
        s.call_limit_ms = milliseconds;
        return RC_OK;
    });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SetProgress(halvik_session* session, halvik_progress_fn fn,
                                                                     void* user) {
    return OnSession(session, [&](Session& s) {
        s.progress = fn;
        s.progress_user = user;
        return RC_OK;
    });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SetTrace(halvik_session* session, halvik_trace_fn fn,
                                                                  void* user) {
    return OnSession(session, [&](Session& s) {
        s.connection.tracer.Set(fn, user);
        return RC_OK;
    });
}
