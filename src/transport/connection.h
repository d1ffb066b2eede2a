// The module-wide connection and response time-out.
#pragma once

#include <cstdint>

#include "platform/socket_api.h"

namespace halvik::transport {

bool IsConnected();
platform::SocketHandle ConnectionSocket();
// Closes and forgets the connection, if any (what halvik_Disconnect does).
void CloseConnection();
std::int32_t ResponseTimeoutSeconds();

}  // namespace halvik::transport
