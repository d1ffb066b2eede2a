// The socket operations the transport rests on, as one replaceable table:
// the native implementation (POSIX or Winsock) is the default, and tests or
// fuzzers install their own to drive partial reads, resets and time-outs
// without a network.
//
// Every socket is non-blocking. Nothing here waits except `wait`, so one
// path serves both a call that blocks its thread (the transport waits with
// `wait`) and one that hands the wait to the host's event loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvik::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// send and receive: nothing could move without waiting.
inline constexpr std::int32_t kWouldBlock = -2;

// What a wait waits for; the same values as HALVIK_WANT_READ and _WRITE.
inline constexpr int kReadable = 1;
inline constexpr int kWritable = 2;

enum class WaitResult { kReady, kTimeout, kFailed };
enum class ConnectResult { kConnected, kInProgress, kFailed };

// How a thread that blocks waits. kPaintPump serves the calling thread's
// window-painting messages meanwhile (Windows; elsewhere a plain wait).
enum class WaitStyle { kPlain, kPaintPump };

// A wait with no time limit.
inline constexpr std::int32_t kNoTimeLimit = -1;

inline constexpr int kIPv4 = 4;
inline constexpr int kIPv6 = 6;

struct Address {
    int family;              // kIPv4 or kIPv6
    std::uint8_t bytes[16];  // network order; IPv4 uses the first four
};

// kFirstIPv4: a dotted IPv4 text converted directly, else the first IPv4
// address of a look-up. kEvery: every address, IPv6 and IPv4, in the
// resolver's order; a numeric text of either family is never looked up.
enum class Lookup { kFirstIPv4, kEvery };

struct SocketOps {
    // Starts the socket service once at load; false when it cannot.
    bool (*start_service)();
    void (*stop_service)();
    // A non-blocking TCP stream socket of the family, kept out of child
    // processes; the local port is chosen at connect time. kNoSocket on
    // failure.
    SocketHandle (*create)(int family);
    // Writes at most `capacity` addresses of host; their number, 0 when
    // there is none.
    int (*resolve)(const char* host, Lookup lookup, Address* addresses, int capacity);
    // Starts connecting to the address and port.
    ConnectResult (*connect)(SocketHandle socket, const Address& address, std::uint16_t port);
    // How a connect under way stands now, without waiting.
    ConnectResult (*connect_state)(SocketHandle socket);
    // Bytes taken (1 or more), kWouldBlock, or -1 on failure.
    std::int32_t (*send)(SocketHandle socket, const char* data, std::int32_t length);
    // Waits at most `milliseconds` (kNoTimeLimit: no limit) until the
    // socket is ready for `events`. A failed connect counts as writable.
    WaitResult (*wait)(SocketHandle socket, int events, std::int32_t milliseconds, WaitStyle style);
    // Bytes a receive would return at once (0 when none, or when the peer
    // closed), or -1.
    std::int32_t (*bytes_waiting)(SocketHandle socket);
    // Bytes received (1 or more), 0 when the peer closed, kWouldBlock, or
    // -1 on failure.
    std::int32_t (*receive)(SocketHandle socket, char* data, std::int32_t length);
    void (*close)(SocketHandle socket);
    // The calling thread's error number after a failed operation (errno,
    // WSAGetLastError); 0 when there is none to give.
    int (*last_error)();
    // Microseconds on a clock that never goes back.
    std::int64_t (*now_us)();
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
// What a wait that ran out reports (ETIMEDOUT, WSAETIMEDOUT).
int TimedOutError();

}  // namespace halvik::platform
