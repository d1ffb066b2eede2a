#include "transport/connection.h"

#include "halvik.h"
#include "transport/allocator.h"

namespace halvik::transport {
namespace {

// The socket object lives on the library's heap, as a host would see a
// socket object allocated per connection.
struct Connection {
    platform::SocketHandle socket;
};

Connection* g_connection = nullptr;
std::int32_t g_timeout_seconds = 5;

void ReleaseConnection() {
    mem::Release(g_connection);
    g_connection = nullptr;
}

}  // namespace

bool IsConnected() { return g_connection != nullptr; }

platform::SocketHandle ConnectionSocket() {
    return g_connection != nullptr ? g_connection->socket : platform::kNoSocket;
}

void CloseConnection() {
    if (g_connection == nullptr) return;
    platform::Sockets().close(g_connection->socket);
    ReleaseConnection();
}

std::int32_t ResponseTimeoutSeconds() { return g_timeout_seconds; }

}  // namespace halvik::transport

using namespace halvik;

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Connect(const char* host, int32_t port) {
    if (host == nullptr) return RC_BAD_PARAMETER;
    // A second connect would otherwise leak the first socket.
    transport::CloseConnection();
    auto* connection = static_cast<transport::Connection*>(mem::Allocate(sizeof(transport::Connection)));
    if (connection == nullptr) return RC_OUT_OF_MEMORY;
    const platform::SocketOps& sockets = platform::Sockets();
    connection->socket = sockets.create();
    if (connection->socket == platform::kNoSocket) {
        mem::Release(connection);
        return RC_OUT_OF_MEMORY;
    }
    std::uint32_t address = 0;
    const auto tcp_port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xffffu);
    if (!sockets.resolve(host, &address) || !sockets.connect(connection->socket, address, tcp_port)) {
        sockets.close(connection->socket);
        mem::Release(connection);
        return RC_SOCKET_ERROR;
    }
    transport::g_connection = connection;
    return RC_OK;
}

extern "C" HALVIK_API void HALVIK_CALL halvik_Disconnect(void) { transport::CloseConnection(); }

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Set_Timeout(int32_t seconds) {
    if (seconds <= 0) return RC_BAD_PARAMETER;
    transport::g_timeout_seconds = seconds;
    return RC_OK;
}
