// Connecting the session when a command needs it.
#pragma once

#include <string>

#include "context.h"

namespace halvik_cli {

// Connects unless connected; on failure reports it (for `command`) and
// returns the exit code. A connection that was lost while idle (the
// server closed it) is made again once, and a line says so.
int EnsureConnected(Context& ctx, const std::string& command);
// Connects without a word on failure; true when connected.
bool ConnectQuietly(Context& ctx);
void Disconnect(Context& ctx);

}  // namespace halvik_cli
