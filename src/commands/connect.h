// The connection's life: the connect, made as steps like any call, and
// the disconnect that cancels a call in progress.
#pragma once

#include <cstdint>

#include "commands/session.h"

namespace halvik::commands {

// Starts or goes on with the session's connect: phase kConnecting until
// it has ended.
ResultCode Connect(Session& session, const char* host, std::int32_t port);
// Ends the connect under way with `result`: its socket closed.
ResultCode FailConnect(Session& session, ResultCode result);
// Cancels a call in progress and closes the connection; the trace hook
// told of the close finds a call running ("DISCONNECT"). While a call is
// running on the session (asked from inside the library) nothing happens,
// and the answer is false.
bool Disconnect(Session& session);

}  // namespace halvik::commands
