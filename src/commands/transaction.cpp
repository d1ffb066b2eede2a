#include "commands/transaction.h"

#include <cstring>

#include "commands/exchange_steps.h"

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

// The command out, then its reply in, as far as the socket lets them go.
ResultCode Exchange(Session& session, std::initializer_list<std::string_view> command) {
    if (session.call.phase() != Phase::kReceiving) {
        const ResultCode sent = SendCommand(session, command);
        if (sent != RC_OK) return sent;
        BeginReply(session, false);
    }
    return ReceiveReply(session);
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
        session.failure.Set(FailureStep::kReply, 0, "reply answers %s; expected %s", parse::CommandKeyword(kind),
                            parse::CommandKeyword(expected_kind));
        return RC_COMMAND_MISMATCH;
    }
    return RC_OK;
}

}  // namespace halvik::commands
