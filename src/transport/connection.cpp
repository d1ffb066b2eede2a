#include "transport/connection.h"

#include <cstdio>

#include "core/allocator.h"
#include "transport/os_failure.h"

namespace halvik::transport {

ResultCode Connection::Open(const char* host, std::int32_t port, std::int32_t limit_ms,
                            Failure& failure) {
    // A second connect would otherwise leak the first socket.
    Close();
    auto* object = static_cast<SocketObject*>(mem::Allocate(sizeof(SocketObject)));
    if (object == nullptr) {
        failure.Set(FailureStep::kOutOfMemory, 0, "out of memory for the connection");
        return RC_OUT_OF_MEMORY;
    }
    const platform::SocketOps& sockets = platform::Sockets();
    object->handle = sockets.create();
    if (object->handle == platform::kNoSocket) {
        RecordOsFailure(failure, FailureStep::kSocket, "cannot create a socket");
        mem::Release(object);
        return RC_OUT_OF_MEMORY;
    }
    const ResultCode connected = Connect(*object, host, port, limit_ms, failure);
    if (connected != RC_OK) {
        sockets.close(object->handle);
        mem::Release(object);
        return connected;
    }
    socket_ = object;
    return RC_OK;
}

ResultCode Connection::Connect(SocketObject& object, const char* host, std::int32_t port,
                               std::int32_t limit_ms, Failure& failure) {
    const platform::SocketOps& sockets = platform::Sockets();
    const auto tcp_port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xffffu);
    std::uint32_t address = 0;
    if (!sockets.resolve(host, &address)) {
        const int error = sockets.last_error();
        failure.Set(FailureStep::kResolve, error, "no IPv4 address for host '%s'", host);
        return RC_SOCKET_ERROR;
    }
    switch (sockets.connect(object.handle, address, tcp_port, limit_ms)) {
        case platform::ConnectResult::kConnected: return RC_OK;
        case platform::ConnectResult::kTimeout:
            failure.Set(FailureStep::kConnect, sockets.last_error(), "no answer from %s:%d within %d ms", host,
                        static_cast<int>(tcp_port), static_cast<int>(limit_ms));
            return RC_SOCKET_ERROR;
        case platform::ConnectResult::kFailed: break;
    }
    const int error = sockets.last_error();
    if (platform::IsConnectionRefused(error)) {
        failure.Set(FailureStep::kConnect, error, "connection refused by %s:%d", host, static_cast<int>(tcp_port));
    } else {
        char what[Failure::kTextSize];
        std::snprintf(what, sizeof what, "cannot connect to %s:%d", host, static_cast<int>(tcp_port));
        RecordOsFailure(failure, FailureStep::kConnect, what);
    }
    return RC_SOCKET_ERROR;
}

void Connection::Close() {
    if (socket_ == nullptr) return;
    platform::Sockets().close(socket_->handle);
    mem::Release(socket_);
    socket_ = nullptr;
}

}  // namespace halvik::transport
