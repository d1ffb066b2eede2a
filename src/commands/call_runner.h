// How every call that uses the connection runs: it is entered (a new call,
// or the one in progress made again), goes as far as it can without
// waiting, and then, in blocking mode, waits and goes on until it ends. A
// non-blocking call returns HALVIK_RC_IN_PROGRESS instead of waiting. So
// both modes run one path, and blocking mode is the other plus a wait.
#pragma once

#include "commands/session.h"

namespace halvik::commands {

// RC_OK when the call may run: a new call begun, or the call in progress
// made again with the same key. Otherwise the session's refusal: another
// call is in progress, which stays undisturbed.
ResultCode EnterCall(Session& session, const CallKey& key);
// The call limit, applied after each pass that must wait.
ResultCode CheckCallLimit(Session& session, ResultCode result);
// Blocks until what the call waits for is ready or its time runs out, and
// records how the wait ended for the next pass.
void WaitForProgress(Session& session);
// Records the pass's outcome for halvik_Session_LastError: the call is
// suspended ("in progress: ...") or has finished with its result.
void LeaveCall(Session& session, ResultCode result);

template <typename Pass>
ResultCode RunCall(Session& session, const CallKey& key, Pass&& pass) {
    const ResultCode entered = EnterCall(session, key);
    if (entered != RC_OK) return entered;
    ResultCode result = CheckCallLimit(session, pass(session));
    while (result == RC_IN_PROGRESS && !session.non_blocking) {
        WaitForProgress(session);
        result = CheckCallLimit(session, pass(session));
    }
    LeaveCall(session, result);
    return result;
}

}  // namespace halvik::commands
