// Exchanges the host drives itself: any command text out, the raw reply
// in. They never touch the parsed reply.
#pragma once

#include <cstdint>

#include "commands/session.h"

namespace halvik::commands {

// text[0..length) framed and sent; length >= 0, text may be null when 0.
ResultCode SendRaw(Session& session, const char* text, std::int32_t length);
// Waits for one framed reply; *length (when given) gets its payload length.
ResultCode WaitRaw(Session& session, std::int32_t* length);
// The last payload, by the bounded copy with the count capped at its
// length; count >= 0, both pointers given.
ResultCode CopyPayload(const Session& session, char* buffer, std::int32_t count, std::int32_t* length);
// The parsed reply's error or warning text, by the bounded copy.
ResultCode CopyErrorText(const Session& session, char* buffer, std::int32_t size, std::int32_t* written);
ResultCode CopyWarningText(const Session& session, char* buffer, std::int32_t size, std::int32_t* written);

}  // namespace halvik::commands
