// The one session the 32 exports share, the handles of the session
// interface, and how a twin runs on the session behind its handle.
#pragma once

#include <cstdint>

#include "commands/call_runner.h"
#include "commands/session.h"
#include "halvik_session.h"

// What a halvik_session handle points to.
struct halvik_session {
    halvik_session() : session(halvik::commands::kSessionRules) {}
    halvik::commands::Session session;
};

namespace halvik::api {

// Lives for the whole load and is never destroyed: the unload releases
// what it holds, whatever the order in which static objects go.
commands::Session& DefaultSession();

// Frees the handle and everything its session holds.
void DestroySession(halvik_session* handle);

// Records a call's result and cause for halvik_Session_LastError.
void RecordResult(commands::Session& session, std::int32_t result);

// Runs call(session) on the session behind the handle; a null handle gives
// RC_BAD_PARAMETER. A call made while another is in progress leaves the
// record of the one in progress alone (calls that use the connection
// record their own refusal), and a Destroy asked for from inside the call
// happens once it has returned.
template <typename Call>
std::int32_t OnSession(halvik_session* handle, Call call) {
    if (handle == nullptr) return RC_BAD_PARAMETER;
    commands::Session& session = handle->session;
    const bool idle = !session.call.InProgress();
    if (idle) session.failure.Clear();
    const std::int32_t result = call(session);
    if (idle && !session.call.InProgress()) RecordResult(session, result);
    if (session.call.destroy_pending && !session.call.Running()) DestroySession(handle);
    return result;
}

}  // namespace halvik::api
