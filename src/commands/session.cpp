#include "commands/session.h"

namespace halvik::commands {

void Session::Release() {
    connection.Close();
    reply.Release();
    parsed.Release();
}

ResultCode Connect(Session& session, const char* host, std::int32_t port, std::int32_t limit_ms) {
    return session.connection.Open(host, port, limit_ms, session.failure);
}

void Disconnect(Session& session) { session.connection.Close(); }

}  // namespace halvik::commands
