// One TCP connection to the server, owned by a session.
#pragma once

#include <cstdint>

#include "core/failure.h"
#include "core/result_codes.h"
#include "platform/socket_api.h"

namespace halvik::transport {

class Connection {
public:
    Connection() = default;
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return socket_ != nullptr; }
    platform::SocketHandle Handle() const { return socket_ != nullptr ? socket_->handle : platform::kNoSocket; }

    // Closes any open connection, then connects to host (dotted IPv4 or a
    // name) at the low 16 bits of port, waiting at most `limit_ms` for the
    // connect (platform::kNoTimeLimit: as long as the platform takes).
    // RC_OK; RC_OUT_OF_MEMORY (no socket object or no socket);
    // RC_SOCKET_ERROR (unresolvable name, refused, failed or timed-out
    // connect). Closed after every failure.
    ResultCode Open(const char* host, std::int32_t port, std::int32_t limit_ms, Failure& failure);
    // Closes and forgets the connection; nothing happens when there is none.
    void Close();

private:
    // Lives on the heap, as one socket object per connection.
    struct SocketObject {
        platform::SocketHandle handle;
    };

    ResultCode Connect(SocketObject& object, const char* host, std::int32_t port, std::int32_t limit_ms,
                       Failure& failure);

    SocketObject* socket_ = nullptr;
};

}  // namespace halvik::transport
