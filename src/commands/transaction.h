// The one transaction every command runs: send, wait, parse, check the
// reply's keyword. The first failing step's result is returned unchanged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "commands/session.h"

namespace halvik::commands {

// The command text is the parts back to back. On RC_OK, and on
// RC_COMMAND_MISMATCH, the session's parsed reply holds the reply just
// received. RC_IN_PROGRESS while the exchange waits: the same call made
// again goes on with it (the parts are then not looked at).
ResultCode RunTransaction(Session& session, std::initializer_list<std::string_view> command,
                          std::int32_t expected_kind);

}  // namespace halvik::commands
