// The few socket calls the scripted test server makes, behind one small
// interface so the server itself stays portable (POSIX and Winsock each
// supply their own test_sockets_*.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvik::testing::net {

using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;

enum class Ready { kReady, kTimeout, kFailed };

// Starts the socket service if the platform needs one; idempotent.
bool Startup();
// A listening TCP socket on 127.0.0.1 at a free port, with room for
// `backlog` connections not yet accepted; kInvalid on failure.
Handle ListenLoopback(std::uint16_t* port, int backlog = 8);
// A socket bound to 127.0.0.1 at a free port but not listening: connects
// to the port are refused, and no other socket can take it while it is
// held. kInvalid on failure.
Handle BoundLoopback(std::uint16_t* port);
// A socket connected to 127.0.0.1 at `port`; kInvalid on failure.
Handle ConnectLoopback(std::uint16_t port);
// Waits up to `milliseconds` until `socket` is readable (or has a pending
// connection, for a listener).
Ready WaitReadable(Handle socket, int milliseconds);
// Accepts one pending connection; kInvalid on failure.
Handle Accept(Handle listener);
// Bytes received (1 or more), 0 when the peer closed, -1 on failure.
std::int32_t Receive(Handle socket, char* data, std::int32_t size);
// Sends every byte; false when the peer is gone. Never raises SIGPIPE.
bool SendAll(Handle socket, const char* data, std::size_t size);
// Each send goes out at once, not held back until the last is answered.
void NoDelay(Handle socket);
// Orderly close (FIN).
void Close(Handle socket);
// Abortive close: SO_LINGER 0, so the peer sees a reset (RST).
void Reset(Handle socket);

}  // namespace halvik::testing::net
