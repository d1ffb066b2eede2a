/*
 * Sends one command and takes in its reply as a resumable exchange, then parses the reply and
 * compares its kind with the expected one. The phase in session.call carries the state: kNone
 * builds the frame, kSending pushes it out, kReceiving collects the reply, and the phase goes back
 * to kNone when the exchange ends. RC_IN_PROGRESS leaves the phase standing, so the same call made
 * again re-enters at the step that was waiting.
 */
#include "commands/transaction.h"

#include <cstring>

#include "transport/exchange.h"

namespace halvik::commands {
namespace {

// The server's own words are the best cause: its first line of them.
void RecordServerText(Failure& failure, const char* word, const char* text) {
    // Stops at the first CR or LF: for the text "bad name", CR, LF, "more", line is 8 and %.*s
    // prints just those 8 characters.
    const std::size_t line = std::strcspn(text, "\r\n");
    failure.Set(FailureStep::kReply, 0, "server %s: %.*s", word, static_cast<int>(line), text);
}

ResultCode ParseReply(Session& session, std::int32_t* kind) {
    const ResultCode parsed = session.parsed.Parse(session.reply.Payload(), session.reply.PayloadLength(), kind);
    if (parsed == RC_SERVER_ERROR) RecordServerText(session.failure, "error", session.parsed.GetErrorText());
    if (parsed == RC_SERVER_WARNING) {
        RecordServerText(session.failure, "warning", session.parsed.GetWarningText());
    }
    if (parsed == RC_OUT_OF_MEMORY) session.failure.Set(FailureStep::kOutOfMemory, 0, "out of memory for the reply");
    return parsed;
}

// Late or left-over reply bytes must never answer a later command.
ResultCode CloseIfBroken(Session& session, ResultCode result) {
    if (session.rules.close_after_broken_exchange && session.connection.IsOpen()) {
        // The words are added before the close, because Close is handed this same text.
        session.failure.Append("; connection closed");
        session.connection.Close(session.failure.text);
    }
    return result;
}

// The command out, then its reply in, as far as the socket lets them go.
ResultCode Exchange(Session& session, std::initializer_list<std::string_view> command) {
    Call& call = session.call;
    if (call.phase == Phase::kNone) {
        const ResultCode built = transport::BuildFrame(session.connection, command, call.frame, session.failure);
        if (built != RC_OK) return built;
        call.phase = Phase::kSending;
    }
    if (call.phase == Phase::kSending) {
        const ResultCode sent = transport::SendStep(session.connection, call.frame, session.ConnectAndSendTimeoutUs(),
                                                    call.waiting, session.failure);
        if (sent == RC_IN_PROGRESS) return sent;
        if (sent != RC_OK) {
            // Asked before the release gives up the frame. When no part of the command has gone
            // out, the server holds no half command and the connection can stay open.
            const bool part_out = call.frame.Started();
            call.frame.Release();
            call.phase = Phase::kNone;
            return part_out ? CloseIfBroken(session, sent) : sent;
        }
        call.phase = Phase::kReceiving;
        transport::BeginReceive(session.reply, call.waiting, false);
    }
    const ResultCode received =
        transport::ReceiveStep(session.connection, session.reply, session.TimeoutUs(), call.waiting, session.failure);
    if (received == RC_IN_PROGRESS) return received;
    // Reset on success and failure alike; otherwise the next command would skip building and
    // sending and go straight to waiting for a reply.
    call.phase = Phase::kNone;
    return received == RC_OK ? RC_OK : CloseIfBroken(session, received);
}

}  // namespace

ResultCode RunTransaction(Session& session, std::initializer_list<std::string_view> command,
                          std::int32_t expected_kind) {
    ResultCode result = Exchange(session, command);
    if (result != RC_OK) return result;
    std::int32_t kind = -1;
    result = ParseReply(session, &kind);
    if (result != RC_OK) return result;
    if (kind != expected_kind) {
        session.failure.Set(FailureStep::kReply, 0, "the reply answers another kind of command");
        return RC_COMMAND_MISMATCH;
    }
    return RC_OK;
}

}  // namespace halvik::commands
