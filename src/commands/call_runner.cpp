/*
 * Moves a session's call between idle, running and suspended, and keeps its time limit. Entry
 * either starts a call afresh or resumes the suspended one; each pass that cannot finish is
 * checked against the limit, then either waited for here or suspended. The wait's outcome reaches
 * the next pass through call.waiting, and the outcome of the whole call is left in
 * session.last_result and session.failure.
 */
#include "commands/call_runner.h"

#include <cstdint>

#include "core/decimal_text.h"
#include "core/limits.h"
#include "platform/socket_api.h"

namespace halvik::commands {
namespace {

const char* WaitingFor(const Session& session) {
    if (session.connection.IsConnecting()) return "in progress: waiting to connect";
    return (session.call.waiting.events & platform::kWritable) != 0 ? "in progress: waiting to write"
                                                                    : "in progress: waiting to read";
}

}  // namespace

ResultCode EnterCall(Session& session, const CallKey& key) {
    Call& call = session.call;
    if (call.Running()) {
        // From inside the call running (a trace hook, a paint handler):
        // its own cause must stay as it is.
        call.refused_while_running = true;
        return session.rules.refusal;
    }
    if (call.stage == Call::Stage::kSuspended) {
        // Resuming keeps the limit deadline set at first entry, so repeating a call gains no time.
        // The wait took place outside WaitForProgress, hence kUnknown.
        if (call.key == key) {
            call.stage = Call::Stage::kRunning;
            call.waiting.woken = transport::Woken::kUnknown;
            session.failure.Clear();
            return RC_OK;
        }
        session.failure.Set(FailureStep::kArgument, 0, "a call is already in progress on this session: %s",
                            CallName(call.key.id));
        // Only the session's record changes here; the suspended call keeps its key, deadline and
        // progress.
        session.last_result = session.rules.refusal;
        return session.rules.refusal;
    }
    call.Clear();
    call.key = key;
    call.stage = Call::Stage::kRunning;
    if (session.call_limit_ms > 0) {
        call.limit_deadline_us = platform::Sockets().now_us() + session.call_limit_ms * 1000;
    }
    session.failure.Clear();
    return RC_OK;
}

ResultCode CheckCallLimit(Session& session, ResultCode result) {
    const Call& call = session.call;
    if (result != RC_IN_PROGRESS || call.limit_deadline_us == transport::kNever) return result;
    // limit_reached ends the call even if the clock still reads just short of the deadline. A pass
    // that finished late keeps its own result, as it returned above.
    if (!call.limit_reached && platform::Sockets().now_us() < call.limit_deadline_us) return result;
    session.failure.Set(FailureStep::kWait, 0, "call not finished within %s ms; connection closed",
                        DecimalText(session.call_limit_ms).c_str());
    // The failure text must be set before this, since both the trace event and the close take it
    // as their reason.
    session.connection.tracer.Event(HALVIK_TRACE_TIMEOUT, session.failure.text);
    session.connection.Close(session.failure.text);
    return RC_TIMEOUT;
}

void WaitForProgress(Session& session) {
    Call& call = session.call;
    transport::Waiting& waiting = call.waiting;
    const platform::SocketOps& sockets = platform::Sockets();
    const std::int64_t own = waiting.deadline_us;
    const std::int64_t until = call.Deadline();
    std::int32_t turn = platform::kNoTimeLimit;
    bool to_the_end = false;
    if (until != transport::kNever) {
        const std::int64_t left_ms = transport::MillisecondsUntil(until, sockets.now_us());
        // Beyond what one platform wait takes (some 24 days): wait in turns.
        turn = ClampToInt32(left_ms);
        // With 3,000,000,000 ms left, the turn is clamped to 2,147,483,647, so this is false and
        // running out means only another turn.
        to_the_end = turn == left_ms;
    }
    const platform::WaitResult woke = sockets.wait(session.connection.Handle(), waiting.events, turn, waiting.style);
    if (woke == platform::WaitResult::kReady) {
        waiting.woken = transport::Woken::kReady;
    } else if (woke == platform::WaitResult::kFailed) {
        waiting.woken = transport::Woken::kFailed;
        waiting.error = sockets.last_error();
    } else {
        // A turn that ran out before the wait's end saw nothing: wait again.
        waiting.woken = to_the_end && until == own ? transport::Woken::kTimedOut : transport::Woken::kNotYet;
        // If the call limit comes before the wait's own deadline, the pass sees kNotYet and
        // CheckCallLimit ends the call; if both are equal, both are recorded.
        if (to_the_end && until == call.limit_deadline_us) call.limit_reached = true;
    }
}

void LeaveCall(Session& session, ResultCode result) {
    Call& call = session.call;
    session.last_result = result;
    if (result == RC_IN_PROGRESS) {
        call.stage = Call::Stage::kSuspended;
        session.failure.SetText(FailureStep::kInProgress, WaitingFor(session));
        return;
    }
    // Clearing the call leaves session.failure alone, so a cause recorded by the pass survives and
    // the general message only fills a gap.
    call.Clear();
    if (result == RC_OK) {
        session.failure.Clear();
    } else if (!session.failure.Recorded()) {
        session.failure.Set(FailureStep::kReply, 0, "%s", ResultMessage(result));
    }
}

}  // namespace halvik::commands
