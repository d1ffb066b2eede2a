// A session: one connection to a server and everything an exchange on it
// leaves behind. Every call of the library works on one session; sessions
// share nothing, so different sessions may be used on different threads at
// once, while one session takes one call at a time.
#pragma once

#include <cstdint>

#include "commands/call.h"
#include "core/failure.h"
#include "core/result_codes.h"
#include "halvik_session.h"
#include "parse/parsed_response.h"
#include "platform/socket_api.h"
#include "transport/connection.h"
#include "transport/frame_reader.h"

namespace halvik::commands {

inline constexpr std::int64_t kDefaultTimeoutMs = 5000;
static_assert(kDefaultTimeoutMs == HALVIK_SESSION_DEFAULT_TIMEOUT_MS);

// What the 32 exports keep of their first form, where a session of the
// session interface does better. Set once, when the session is made.
struct SessionRules {
    // Which addresses a connect tries.
    platform::Lookup lookup;
    // A connect, and each wait to send more bytes, may take at most the
    // time-out; otherwise as long as the platform takes.
    bool bounded_connect_and_send;
    // A command whose reply was not taken whole closes the connection, so
    // that late bytes can never answer a later command.
    bool close_after_broken_exchange;
    // Bytes waiting before a command is sent are no answer to it: they are
    // dropped (the raw exchange keeps them: there the host runs the
    // protocol).
    bool discard_stale_bytes;
    // A GET STATUS reply without SCRIPT= or DO= answers another GET
    // command (RC_COMMAND_MISMATCH); otherwise its states read as unknown.
    bool status_needs_states;
    // What a call gets while another is running on the session.
    ResultCode refusal;
};

inline constexpr SessionRules kSessionRules{platform::Lookup::kEvery, true, true, true, true, RC_BAD_PARAMETER};
// The platform itself refused a second blocking operation on the socket.
inline constexpr SessionRules kDefaultSessionRules{platform::Lookup::kFirstIPv4, false, false, false, false,
                                                   RC_SOCKET_ERROR};

struct Session {
    constexpr explicit Session(const SessionRules& given) : rules(given) {}

    const SessionRules rules;
    transport::Connection connection;
    // Each wait for more reply bytes may take this long; 1 or more.
    std::int64_t timeout_ms = kDefaultTimeoutMs;
    // The longest one call may take; 0 for no limit.
    std::int64_t call_limit_ms = 0;
    // Calls hand their waits to the host instead of blocking.
    bool non_blocking = false;
    // The last exchange's bytes: the raw reply.
    transport::FrameReader reply;
    // The last reply a command parsed.
    parse::ParsedResponse parsed;
    // Why the last call failed, and its result.
    Failure failure;
    ResultCode last_result = RC_OK;
    // The call in progress, if any.
    Call call;
    // Told of each block a whole-waveform call stores.
    halvik_progress_fn progress = nullptr;
    void* progress_user = nullptr;

    std::int64_t TimeoutUs() const { return timeout_ms * 1000; }
    // A connect's and a send's limit; below 0 for none.
    std::int64_t ConnectAndSendTimeoutUs() const { return rules.bounded_connect_and_send ? TimeoutUs() : -1; }

    // Closes the connection and frees the buffers; the session can go on
    // being used afterwards.
    void Release();
};

}  // namespace halvik::commands
