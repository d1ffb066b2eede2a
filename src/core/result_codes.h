// Result codes and their fixed messages.
#pragma once

#include <cstdint>

#include "halvik.h"

namespace halvik {

using ResultCode = std::int32_t;

// The message for any value; "Unknown Error Code" outside the table.
const char* ResultMessage(std::int32_t code);

}  // namespace halvik
