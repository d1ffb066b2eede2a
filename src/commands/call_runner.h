// How every call that uses the connection runs: it is admitted (a new
// call, or the one in progress made again), goes as far as it can without
// waiting, and then, in blocking mode, waits and goes on until it ends. A
// non-blocking call returns HALVIK_RC_IN_PROGRESS instead of waiting. So
// both modes run one path, and blocking mode is the other plus a wait.
//
// Only the runner learns how a wait ended. A wait that failed ends the
// call (RC_SOCKET_ERROR, with the words its step gave the Waiting); any
// other end of a wait makes the call go on, and its step finds out for
// itself what has come and whether its time is up.
#pragma once

#include "commands/session.h"

namespace halvik::commands {

// RC_OK when the call may run: a new call begun, or the call in progress
// made again with the same key. Otherwise the session's refusal: another
// call is in progress, which stays undisturbed.
ResultCode AdmitCall(Session& session, const CallKey& key);
// After a pass that must wait: RC_TIMEOUT once the call limit has passed
// (the connection closed), else RC_IN_PROGRESS.
ResultCode CheckCallLimit(Session& session);
// Blocks until what the call waits for is ready or its deadline comes;
// true unless the wait itself failed, which has then ended the call.
bool WaitForProgress(Session& session, ResultCode* ended);
// The call's end: suspended at HALVIK_RC_IN_PROGRESS, else recorded for
// halvik_Session_LastError and cleared.
void LeaveCall(Session& session, ResultCode result);

// Runs a call: pass(session) as often as it takes. `end(session)` runs
// once the call has ended, however it ended (its own result, the call
// limit, a failed wait), before the call's state is cleared: a call that
// writes what it has done so far on failure writes it there.
template <typename Pass, typename End>
ResultCode RunCall(Session& session, const CallKey& key, Pass&& pass, End&& end) {
    ResultCode result = AdmitCall(session, key);
    if (result != RC_OK) return result;
    for (;;) {
        result = pass(session);
        if (result == RC_IN_PROGRESS) result = CheckCallLimit(session);
        if (result != RC_IN_PROGRESS || session.non_blocking) break;
        if (!WaitForProgress(session, &result)) break;
    }
    if (result != RC_IN_PROGRESS) end(static_cast<const Session&>(session));
    LeaveCall(session, result);
    return result;
}

template <typename Pass>
ResultCode RunCall(Session& session, const CallKey& key, Pass&& pass) {
    return RunCall(session, key, pass, [](const Session&) {});
}

}  // namespace halvik::commands
