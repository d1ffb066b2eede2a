/*
 * Implements the test socket interface with blocking IPv4 TCP sockets, carrying each file
 * descriptor in a Handle. Ports are in host byte order for callers and converted here. The calls
 * that wait or move data start again when a signal interrupts them, so callers see only real
 * failures, as a return value.
 */
#include "support/test_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace halvik::testing::net {
namespace {
int Fd(Handle socket) { return static_cast<int>(socket); }
}  // namespace

bool Startup() { return true; }

namespace {

// A socket bound to 127.0.0.1 at a free port, listening or not.
Handle Loopback(std::uint16_t* port, bool listening, int backlog) {
    // SOCK_CLOEXEC keeps the descriptor out of any program the test process executes.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalid;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() then writes the chosen one back
    // into `address`.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    // The order matters: bind, then listen if asked, then read the port. The first failure skips
    // the rest, and `*port` is left as it was.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return kInvalid;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

Handle ListenLoopback(std::uint16_t* port, int backlog) { return Loopback(port, true, backlog); }
Handle BoundLoopback(std::uint16_t* port) { return Loopback(port, false, 0); }

// The kernel completes the handshake for a listener with room in its queue, so this can succeed
// before the server calls Accept().
Handle ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalid;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return kInvalid;
    }
    return fd;
}

Ready WaitReadable(Handle socket, int milliseconds) {
    pollfd entry{Fd(socket), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, milliseconds);
        // poll() also reports a hang-up or an error as an event, so kReady may mean that the next
        // Receive() returns 0 or -1.
        if (ready > 0) return Ready::kReady;
        if (ready == 0) return Ready::kTimeout;
        if (errno != EINTR) return Ready::kFailed;
    }
}

Handle Accept(Handle listener) {
    for (;;) {
        // The accepted socket does not inherit close-on-exec from the listener, so it is asked for
        // again.
        const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR) return kInvalid;
    }
}

std::int32_t Receive(Handle socket, char* data, std::int32_t size) {
    for (;;) {
        const ssize_t got = ::recv(Fd(socket), data, static_cast<size_t>(size), 0);
        // Zero is passed on as the peer's close, and the result always fits because `size` is
        // itself 32 bits.
        if (got >= 0) return static_cast<std::int32_t>(got);
        if (errno != EINTR) return -1;
    }
}

bool SendAll(Handle socket, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. send() may take
        // only part of the data, so the loop goes on from the first unsent byte.
        const ssize_t sent = ::send(Fd(socket), data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void NoDelay(Handle socket) {
    const int on = 1;
    ::setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void Close(Handle socket) { ::close(Fd(socket)); }

void Reset(Handle socket) {
    // The option has to be set before the close, which then discards unsent data instead of
    // delivering it.
    linger option{};
    option.l_onoff = 1;
    option.l_linger = 0;
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(Fd(socket));
}

}  // namespace halvik::testing::net
