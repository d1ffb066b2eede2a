// The ten socket operations the transport rests on, as one replaceable
// table: the native implementation (POSIX or Winsock) is the default, and
// tests or fuzzers install their own to drive partial reads, resets and
// time-outs without a network.
#pragma once

#include <cstdint>

namespace halvik::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

enum class WaitResult { kReadable, kTimeout, kFailed };

struct SocketOps {
    // Starts the socket service once at load; false when it cannot.
    bool (*start_service)();
    void (*stop_service)();
    // TCP/IPv4 stream socket bound to any address, port 0; kNoSocket on failure.
    SocketHandle (*create)();
    // Dotted IPv4 converted directly, else looked up; address in network order.
    bool (*resolve)(const char* host, std::uint32_t* address);
    bool (*connect)(SocketHandle socket, std::uint32_t address, std::uint16_t port);
    // Bytes taken (1 or more), or -1 on failure.
    std::int32_t (*send)(SocketHandle socket, const char* data, std::int32_t length);
    WaitResult (*wait_readable)(SocketHandle socket, std::int32_t seconds);
    // Bytes a receive would return at once (0 when the peer closed), or -1.
    std::int32_t (*bytes_waiting)(SocketHandle socket);
    // Bytes received (1 or more), 0 when the peer closed, or -1 on failure.
    std::int32_t (*receive)(SocketHandle socket, char* data, std::int32_t length);
    void (*close)(SocketHandle socket);
};

const SocketOps& NativeSocketOps();
const SocketOps& Sockets();
// Installs a replacement table (nullptr restores the native one).
void SetSocketOps(const SocketOps* ops);

}  // namespace halvik::platform
