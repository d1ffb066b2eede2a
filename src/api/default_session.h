// The one session the 32 exports share, the handles of the session
// interface, and how a twin runs on the session behind its handle.
#pragma once

#include <cstdint>

#include "commands/call_record.h"
#include "commands/call_runner.h"
#include "commands/session.h"
#include "halvik_session.h"

// What a halvik_session handle points to.
struct halvik_session {
    halvik_session() : session(halvik::commands::kSessionRules) {}
    halvik::commands::Session session;
    // Calls of the library on this handle now running: the outermost one
    // and those its hooks make.
    std::int32_t depth = 0;
    // Destroy was asked for while calls were running: it happens once the
    // outermost of them has returned.
    bool destroy_pending = false;
};

namespace halvik::api {

// Lives for the whole load and is never destroyed: the unload releases
// what it holds, whatever the order in which static objects go.
commands::Session& DefaultSession();

// Destroys the handle now, or, from inside a call on it, once the
// outermost call has returned. The close it makes runs as a call, so a
// hook told of it finds the handle valid and a call running.
void DestroySession(halvik_session* handle);
// The outermost call on the handle has returned: a Destroy asked for
// meanwhile happens now.
void LeaveSession(halvik_session* handle);

// Runs call(session) on the session behind the handle, recorded for
// halvik_Session_LastError; a null handle gives RC_BAD_PARAMETER.
template <typename Call>
std::int32_t OnSession(halvik_session* handle, Call call) {
    if (handle == nullptr) return RC_BAD_PARAMETER;
    ++handle->depth;
    const std::int32_t result = commands::RecordedCall(handle->session, call);
    LeaveSession(handle);
    return result;
}

}  // namespace halvik::api
