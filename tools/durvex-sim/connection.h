// One client socket served: bytes in, the session's replies out, with the
// delay and split fault options applied.
#pragma once

#include <functional>

#include "session.h"

namespace durvex {

// Serves until the client or the session ends the connection; the caller
// closes the socket. `stop_server` runs before the reply to an EXIT that
// stops the server goes out.
void ServeConnection(int fd, Session& session, const FaultOptions& faults, const std::function<void()>& stop_server);

}  // namespace durvex
