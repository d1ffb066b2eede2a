// Result codes and their fixed messages.
#pragma once

#include <cstdint>

#include "halvik.h"
#include "halvik_session.h"

namespace halvik {

using ResultCode = std::int32_t;

// A call that cannot finish without waiting; given only by sessions in
// non-blocking mode, and inside the library while a call waits. Named as
// the result codes of halvik.h beside it.
inline constexpr ResultCode RC_IN_PROGRESS = HALVIK_RC_IN_PROGRESS;  // NOLINT(readability-identifier-naming)

// The message for any value; "Unknown Error Code" outside the table.
const char* ResultMessage(std::int32_t code);

}  // namespace halvik
