// The session behind the 32 exports, for tests that look inside it.
#pragma once

#include <cstdint>

#include "api/default_session.h"
#include "parse/parsed_response.h"

namespace halvik::testing {

inline commands::Session& DefaultSession() { return api::DefaultSession(); }
inline bool Connected() { return DefaultSession().connection.IsOpen(); }
// The parsed reply that the exports read.
inline parse::ParsedResponse& Reply() { return DefaultSession().parsed; }
// Frees the raw and the parsed reply's storage; the connection stays.
inline void ReleaseReplies() {
    DefaultSession().reply.Release();
    DefaultSession().parsed.Release();
}

}  // namespace halvik::testing
