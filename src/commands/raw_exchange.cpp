#include "commands/raw_exchange.h"

#include <string_view>

#include "commands/exchange_steps.h"
#include "core/bounded_copy.h"

namespace halvik::commands {
namespace {

// An absent text leaves the buffer untouched.
ResultCode CopyReplyText(const char* text, char* buffer, std::int32_t size, std::int32_t* written) {
    *written = 0;
    if (text != nullptr) *written = BoundedCopy(text, buffer, size);
    return RC_OK;
}

}  // namespace

ResultCode SendRaw(Session& session, const char* text, std::int32_t length) {
    const std::string_view command(length > 0 ? text : "", static_cast<std::size_t>(length));
    const ResultCode sent = SendCommand(session, {command});
    if (sent == RC_OK) session.call.Enter(Phase::kNone, session.connection.tracer);
    return sent;
}

ResultCode WaitRaw(Session& session, std::int32_t* length) {
    // A host that waits without blocking may come back when its reply is
    // there already: look before waiting.
    if (session.call.phase() == Phase::kNone) BeginReply(session, session.non_blocking);
    const ResultCode result = ReceiveReply(session);
    if (result == RC_OK && length != nullptr) *length = session.reply.PayloadLength();
    return result;
}

ResultCode CopyPayload(const Session& session, char* buffer, std::int32_t count, std::int32_t* length) {
    *length = 0;
    if (count == 0) return RC_OK;
    // The smaller of count and the payload length is passed on: for a payload of 10, a count of 4
    // gives 4 and a count of 20 gives 10.
    const std::int32_t payload_length = session.reply.PayloadLength();
    if (payload_length == 0) return RC_OK;
    *length = BoundedCopy(session.reply.Payload(), buffer, count < payload_length ? count : payload_length);
    return RC_OK;
}

ResultCode CopyErrorText(const Session& session, char* buffer, std::int32_t size, std::int32_t* written) {
    return CopyReplyText(session.parsed.GetErrorText(), buffer, size, written);
}

ResultCode CopyWarningText(const Session& session, char* buffer, std::int32_t size, std::int32_t* written) {
    return CopyReplyText(session.parsed.GetWarningText(), buffer, size, written);
}

}  // namespace halvik::commands
