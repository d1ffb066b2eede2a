// The session runs without blocking, so that a call can be waited on
// together with Ctrl-C and given up at once.
#pragma once

#include <cstdint>
#include <functional>

#include "halvik_session.h"

namespace halvik_cli {

// This tool's own result beside the library's codes (which are never
// negative): Ctrl-C stopped the call. One that had begun was given up
// with the connection.
inline constexpr std::int32_t kCallCancelled = -1;

// Makes `call`, a call on the non-blocking session s, again with the same
// arguments until it finishes, waiting in between for what s wants or for
// Ctrl-C. Returns the call's own result, or kCallCancelled.
std::int32_t DriveCall(halvik_session* s, const std::function<std::int32_t()>& call);

}  // namespace halvik_cli
