// The one session the 32 exports share, and the handles of the session
// interface.
#pragma once

#include <cstdint>

#include "commands/session.h"
#include "halvik_session.h"

// What a halvik_session handle points to.
struct halvik_session {
    halvik::commands::Session session;
};

namespace halvik::api {

// Lives for the whole load and is never destroyed: the unload releases
// what it holds, whatever the order in which static objects go.
commands::Session& DefaultSession();

// Runs call(session) on the session behind the handle and records its
// result and cause for halvik_Session_LastError. A null handle gives
// RC_BAD_PARAMETER.
template <typename Call>
std::int32_t OnSession(halvik_session* handle, Call call) {
    if (handle == nullptr) return RC_BAD_PARAMETER;
    commands::Session& session = handle->session;
    session.failure.Clear();
    const std::int32_t result = call(session);
    session.last_result = result;
    if (result == RC_OK) {
        session.failure.Clear();
    } else if (!session.failure.Recorded()) {
        session.failure.Set(FailureStep::kReply, 0, "%s", ResultMessage(result));
    }
    return result;
}

// The session's connect waits at most its time-out.
std::int32_t ConnectLimit(const commands::Session& session);

}  // namespace halvik::api
