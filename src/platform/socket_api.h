// The socket operations the transport rests on, as one replaceable table:
// the native implementation (POSIX or Winsock) is the default, and tests or
// fuzzers install their own to drive partial reads, resets and time-outs
// without a network.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvik::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

enum class WaitResult { kReadable, kTimeout, kFailed };
enum class ConnectResult { kConnected, kFailed, kTimeout };

// A time-out that never runs out (connect waits as long as the platform).
inline constexpr std::int32_t kNoTimeLimit = -1;

struct SocketOps {
    // Starts the socket service once at load; false when it cannot.
    bool (*start_service)();
    void (*stop_service)();
    // TCP/IPv4 stream socket; the local port is chosen at connect time.
    // kNoSocket on failure.
    SocketHandle (*create)();
    // Dotted IPv4 converted directly, else looked up; address in network order.
    bool (*resolve)(const char* host, std::uint32_t* address);
    // Waits at most `milliseconds` for the connection (kNoTimeLimit: as
    // long as the platform takes).
    ConnectResult (*connect)(SocketHandle socket, std::uint32_t address, std::uint16_t port,
                             std::int32_t milliseconds);
    // Bytes taken (1 or more), or -1 on failure.
    std::int32_t (*send)(SocketHandle socket, const char* data, std::int32_t length);
    WaitResult (*wait_readable)(SocketHandle socket, std::int32_t milliseconds);
    // Bytes a receive would return at once (0 when the peer closed), or -1.
    std::int32_t (*bytes_waiting)(SocketHandle socket);
    // Bytes received (1 or more), 0 when the peer closed, or -1 on failure.
    std::int32_t (*receive)(SocketHandle socket, char* data, std::int32_t length);
    void (*close)(SocketHandle socket);
    // The calling thread's error number after a failed operation (errno,
    // WSAGetLastError); 0 when there is none to give.
    int (*last_error)();
};

const SocketOps& NativeSocketOps();
const SocketOps& Sockets();
// Installs a replacement table (nullptr restores the native one).
void SetSocketOps(const SocketOps* ops);

// A short lower-case text for an error number of the native operations,
// such as "connection refused", written into buffer.
void DescribeError(int error, char* buffer, std::size_t size);

// The error numbers whose cause the transport names in its own words.
bool IsConnectionRefused(int error);

}  // namespace halvik::platform
