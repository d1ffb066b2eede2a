#include "commands/transaction.h"

#include "halvik.h"
#include "parse/parsed_response.h"
#include "transport/exchange.h"

namespace halvik::commands {
namespace {

// Steps after the send: wait, locate, parse, check.
ResultCode FinishTransaction(std::int32_t expected_kind) {
    std::int32_t waited_length = 0;
    ResultCode result = halvik_WaitCmdResp(&waited_length);
    if (result != RC_OK) return result;
    const char* payload = nullptr;
    std::int32_t length = 0;
    result = transport::GetPayload(&payload, &length);
    if (result != RC_OK) return result;
    std::int32_t kind = -1;
    result = parse::ParseResponse(payload, length, &kind);
    if (result != RC_OK) return result;
    return kind == expected_kind ? RC_OK : RC_COMMAND_MISMATCH;
}

}  // namespace

ResultCode RunTransaction(const char* command, std::int32_t length, std::int32_t expected_kind) {
    const ResultCode sent = halvik_SendCmd(command, length);
    if (sent != RC_OK) return sent;
    return FinishTransaction(expected_kind);
}

ResultCode RunTransactionReleasing(char* command, std::int32_t length, std::int32_t expected_kind,
                                   void (*release)(void*)) {
    const ResultCode sent = halvik_SendCmd(command, length);
    release(command);
    if (sent != RC_OK) return sent;
    return FinishTransaction(expected_kind);
}

}  // namespace halvik::commands
