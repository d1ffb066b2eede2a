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
// Ctrl-C. Returns the call's own result, or kCallCancelled. Under a
// deadline each call may take what is left of it (the session's call
// limit); one that would begin after it gives RC_TIMEOUT at once.
std::int32_t DriveCall(halvik_session* s, const std::function<std::int32_t()>& call);

// --deadline: the calls of the command that runs from now on end by
// `milliseconds` from now (0: no deadline), until EndDeadline.
void StartDeadline(std::int32_t milliseconds);
void EndDeadline();
// Whether the running command's deadline has passed; false without one.
bool DeadlinePassed();

}  // namespace halvik_cli
