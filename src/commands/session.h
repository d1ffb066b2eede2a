// A session: one connection to a server and everything an exchange on it
// leaves behind. Every call of the library works on one session; sessions
// share nothing, so different sessions may be used on different threads at
// once, while one session takes one call at a time.
#pragma once

#include <cstdint>

#include "core/failure.h"
#include "core/result_codes.h"
#include "halvik_session.h"
#include "parse/parsed_response.h"
#include "transport/connection.h"
#include "transport/frame_reader.h"

namespace halvik::commands {

inline constexpr std::int64_t kDefaultTimeoutMs = 5000;
static_assert(kDefaultTimeoutMs == HALVIK_SESSION_DEFAULT_TIMEOUT_MS);

struct Session {
    transport::Connection connection;
    // Each wait for more reply bytes may take this long; 1 or more.
    std::int64_t timeout_ms = kDefaultTimeoutMs;
    // The last exchange's bytes: the raw reply.
    transport::FrameReader reply;
    // The last reply a command parsed.
    parse::ParsedResponse parsed;
    // Why the last call failed, and its result.
    Failure failure;
    ResultCode last_result = RC_OK;

    // Closes the connection and frees the buffers; the session can go on
    // being used afterwards.
    void Release();
};

// Opens the session's connection (closing an open one first), waiting at
// most `limit_ms` for the connect, or as long as the platform takes with
// platform::kNoTimeLimit.
ResultCode Connect(Session& session, const char* host, std::int32_t port, std::int32_t limit_ms);
void Disconnect(Session& session);

}  // namespace halvik::commands
