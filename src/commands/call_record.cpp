#include "commands/call_record.h"

#include <cstdio>

#include "core/bounded_copy.h"
#include "core/decimal_text.h"
#include "core/limits.h"

namespace halvik::commands {
namespace {

constexpr const char* kRefusal = "a call is already in progress on this session: %s";

// The text LastError gives while a call is in progress or refused from
// inside it; formatted only when asked for.
ResultCode InProgressText(const Session& session, char (&text)[Failure::kTextSize]) {
    const Call& call = session.call;
    if (call.Running() && call.refused_while_running) {
        std::snprintf(text, sizeof text, kRefusal, CallName(call.key().id));
        return session.rules.refusal;
    }
    std::snprintf(text, sizeof text, "in progress: %s", call.Where().c_str());
    return RC_IN_PROGRESS;
}

}  // namespace

void Record(Session& session, ResultCode result) {
    session.last_result = result;
    if (result == RC_OK) {
        session.failure.Clear();
        return;
    }
    if (!session.failure.Recorded()) session.failure.Set(FailureStep::kReply, 0, "%s", ResultMessage(result));
    // Stale bytes may be the clue to what went wrong.
    const std::int32_t discarded = session.call.discarded;
    if (discarded > 0) {
        char more[64];
        std::snprintf(more, sizeof more, "; %s stale bytes dropped before the command", DecimalText(discarded).c_str());
        session.failure.Append(more);
    }
}

ResultCode Refuse(Session& session) {
    Call& call = session.call;
    if (call.Running()) {
        call.refused_while_running = true;
    } else {
        session.failure.Set(FailureStep::kArgument, 0, kRefusal, CallName(call.key().id));
        session.last_result = session.rules.refusal;
    }
    return session.rules.refusal;
}

ResultCode LastError(const Session& session, std::int32_t* os_error, char* buffer, std::int32_t count,
                     std::int32_t* length) {
    const Call& call = session.call;
    if (call.Running() || (call.Suspended() && session.last_result == RC_IN_PROGRESS)) {
        char text[Failure::kTextSize];
        const ResultCode result = InProgressText(session, text);
        *os_error = 0;
        *length = BoundedCopy(text, buffer, count);
        return result;
    }
    *os_error = session.failure.os_error;
    *length = BoundedCopy(session.failure.text, buffer, count);
    return session.last_result;
}

void Wants(const Session& session, std::int32_t* events, std::int32_t* timeout_ms) {
    const Call& call = session.call;
    // Only a call that returned HALVIK_RC_IN_PROGRESS waits for the host.
    if (!call.Suspended()) {
        *events = 0;
        *timeout_ms = -1;
        return;
    }
    *events = call.waiting.events;
    // Rounded up, so that a host never wakes before the wait's end.
    *timeout_ms = ClampToInt32(transport::MillisecondsUntil(call.Deadline(), platform::Sockets().now_us()));
}

platform::SocketHandle SocketOf(const Session& session) { return session.connection.Handle(); }

}  // namespace halvik::commands
