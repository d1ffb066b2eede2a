// The one transaction every command export runs: send, wait, locate,
// parse, check the reply's keyword. The first failing step's result is
// returned unchanged.
#pragma once

#include <cstdint>

#include "transport/result_codes.h"

namespace halvik::commands {

ResultCode RunTransaction(const char* command, std::int32_t length, std::int32_t expected_kind);

// Same, but calls release(command) right after the send step, whatever its
// result, so a built command text is freed before the wait begins.
ResultCode RunTransactionReleasing(char* command, std::int32_t length, std::int32_t expected_kind,
                                   void (*release)(void*));

}  // namespace halvik::commands
