#include "commands/call_runner.h"

#include <cstdint>

#include "commands/call_record.h"
#include "commands/connect.h"
#include "commands/exchange_steps.h"
#include "core/decimal_text.h"
#include "core/limits.h"
#include "platform/socket_api.h"
#include "transport/os_failure.h"

namespace halvik::commands {

ResultCode AdmitCall(Session& session, const CallKey& key) {
    Call& call = session.call;
    if (call.Running() || (call.Suspended() && !(call.key() == key))) return Refuse(session);
    if (call.Suspended()) {
        call.Resume(session.connection.tracer);
    } else {
        call.Begin(key, session.TimeoutUs(), session.ConnectAndSendTimeoutUs(), session.call_limit_ms);
    }
    session.failure.Clear();
    return RC_OK;
}

ResultCode CheckCallLimit(Session& session) {
    Call& call = session.call;
    if (call.limit_deadline_us == transport::kNever || platform::Sockets().now_us() < call.limit_deadline_us) {
        return RC_IN_PROGRESS;
    }
    session.failure.Set(FailureStep::kWait, 0, "call not finished within %s ms; connection closed",
                        DecimalText(call.limit_ms).c_str());
    session.connection.tracer.Event(HALVIK_TRACE_TIMEOUT, session.failure.text);
    session.connection.Close(session.failure.text);
    call.frame.Release();
    call.Enter(Phase::kNone, session.connection.tracer);
    return RC_TIMEOUT;
}

bool WaitForProgress(Session& session, ResultCode* ended) {
    Call& call = session.call;
    const transport::Waiting& waiting = call.waiting;
    const platform::SocketOps& sockets = platform::Sockets();
    const std::int64_t until = call.Deadline();
    // Beyond what one platform wait takes (some 24 days) the wait comes
    // back early, and the call goes on waiting.
    const std::int32_t turn = until == transport::kNever
                                  ? platform::kNoTimeLimit
                                  : ClampToInt32(transport::MillisecondsUntil(until, sockets.now_us()));
    if (sockets.wait(session.connection.Handle(), waiting.events, turn, waiting.style) !=
        platform::WaitResult::kFailed) {
        return true;
    }
    transport::RecordOsError(session.failure, waiting.failed_step, sockets.last_error(), waiting.failed_what);
    *ended = call.phase() == Phase::kConnecting ? FailConnect(session, RC_SOCKET_ERROR)
                                                : FailExchange(session, RC_SOCKET_ERROR);
    return false;
}

void LeaveCall(Session& session, ResultCode result) {
    Call& call = session.call;
    if (result == RC_IN_PROGRESS) {
        session.last_result = RC_IN_PROGRESS;
        call.Suspend(session.connection.tracer);
        return;
    }
    Record(session, result);
    call.Clear();
}

}  // namespace halvik::commands
