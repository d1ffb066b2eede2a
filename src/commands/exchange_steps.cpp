#include "commands/exchange_steps.h"

namespace halvik::commands {
namespace {

bool IsRaw(CallId id) { return id == CallId::kSendCmd || id == CallId::kWaitCmdResp; }

bool ClosesWhenBroken(const Session& session) {
    return session.rules.close_after_broken_exchange && !IsRaw(session.call.key().id);
}

bool DiscardsStaleBytes(const Session& session) {
    return session.rules.discard_stale_bytes && !IsRaw(session.call.key().id);
}

void CloseBroken(Session& session) {
    if (!session.connection.IsOpen()) return;
    session.failure.Append("; connection closed");
    session.connection.Close(session.failure.text);
}

}  // namespace

ResultCode SendCommand(Session& session, std::initializer_list<std::string_view> command) {
    Call& call = session.call;
    if (call.phase() == Phase::kNone) {
        const ResultCode built = transport::BuildFrame(session.connection, command, call.frame, session.failure);
        if (built != RC_OK) return built;
        // Not knowing what waits, the command must not go out on this
        // connection.
        if (DiscardsStaleBytes(session) &&
            transport::DiscardWaiting(session.connection, &call.discarded, session.failure) != RC_OK) {
            call.frame.Release();
            CloseBroken(session);
            return RC_SOCKET_ERROR;
        }
        call.Enter(Phase::kSending, session.connection.tracer);
    }
    const ResultCode sent = transport::SendStep(session.connection, call.frame, call.connect_and_send_timeout_us,
                                                call.waiting, session.failure);
    if (sent == RC_OK || sent == RC_IN_PROGRESS) return sent;
    return FailExchange(session, sent);
}

void BeginReply(Session& session, bool look_first) {
    transport::BeginReceive(session.reply, session.call.waiting, look_first);
    session.call.Enter(Phase::kReceiving, session.connection.tracer);
}

ResultCode ReceiveReply(Session& session) {
    Call& call = session.call;
    const ResultCode received =
        transport::ReceiveStep(session.connection, session.reply, call.timeout_us, call.waiting, session.failure);
    if (received == RC_IN_PROGRESS) return received;
    if (received != RC_OK) return FailExchange(session, received);
    call.Enter(Phase::kNone, session.connection.tracer);
    return RC_OK;
}

ResultCode FailExchange(Session& session, ResultCode result) {
    Call& call = session.call;
    const bool broken = call.phase() == Phase::kReceiving || call.frame.Started();
    call.frame.Release();
    call.Enter(Phase::kNone, session.connection.tracer);
    if (broken && ClosesWhenBroken(session)) CloseBroken(session);
    return result;
}

}  // namespace halvik::commands
