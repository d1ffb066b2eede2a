/*
 * Carries the test servers' socket calls over to Winsock. Each socket made or accepted here passes
 * through Wrap, which gives it the portable Handle form, and Native turns it back for each Winsock
 * call. Startup has to succeed before the other functions are used, because Winsock refuses socket
 * calls until WSAStartup has run. The caller owns a returned handle and gives it up once, through
 * Close or Reset.
 */
#include "support/test_sockets.h"

// winsock2.h before windows.h, which would bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

namespace halvik::testing::net {
namespace {

SOCKET Native(Handle socket) { return static_cast<SOCKET>(socket); }

// Socket creation and accept both report failure as INVALID_SOCKET, so callers test only for
// kInvalid.
Handle Wrap(SOCKET socket) {
    if (socket == INVALID_SOCKET) return kInvalid;
    // Keep the server's sockets out of child processes a test may start.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Handle>(socket);
}

}  // namespace

bool Startup() {
    // The server holds its own reference on Winsock, independent of the
    // library's start and stop.
    static const bool started = [] {
        // Runs once, on the first call, even if threads race to it; later calls get the remembered
        // result, a failure included.
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

namespace {

// A socket bound to 127.0.0.1 at a free port, listening or not.
Handle Loopback(std::uint16_t* port, bool listening, int backlog) {
    const Handle listener = Wrap(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (listener == kInvalid) return kInvalid;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below writes the chosen one back into
    // address.
    address.sin_port = 0;
    int size = sizeof address;
    // The order matters: listen needs a bound socket, and the port is known only after bind. The
    // first failure skips the rest and closes the socket, leaving *port unwritten.
    if (::bind(Native(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(Native(listener), backlog) != 0) ||
        ::getsockname(Native(listener), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::closesocket(Native(listener));
        return kInvalid;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

}  // namespace

Handle ListenLoopback(std::uint16_t* port, int backlog) { return Loopback(port, true, backlog); }
Handle BoundLoopback(std::uint16_t* port) { return Loopback(port, false, 0); }

Handle ConnectLoopback(std::uint16_t port) {
    const Handle socket = Wrap(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (socket == kInvalid) return kInvalid;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(Native(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(Native(socket));
        return kInvalid;
    }
    return socket;
}

Ready WaitReadable(Handle socket, int milliseconds) {
    // select overwrites the set, so it is built anew for each call.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(socket), &readable);
    timeval timeout{};
    // Splits the wait into whole seconds and microseconds: 1500 gives 1 and 500000.
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    // Winsock ignores the first argument, so 0 will do.
    const int ready = ::select(0, &readable, nullptr, nullptr, &timeout);
    if (ready > 0) return Ready::kReady;
    if (ready == 0) return Ready::kTimeout;
    return Ready::kFailed;
}

Handle Accept(Handle listener) { return Wrap(::accept(Native(listener), nullptr, nullptr)); }

std::int32_t Receive(Handle socket, char* data, std::int32_t size) {
    const int got = ::recv(Native(socket), data, size, 0);
    return got >= 0 ? got : -1;
}

bool SendAll(Handle socket, const char* data, std::size_t size) {
    while (size > 0) {
        // send takes an int length, so large data goes in pieces: 150000 bytes are offered as
        // 65536, 65536 and 18928 if each is taken whole.
        const int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
        const int sent = ::send(Native(socket), data, chunk, 0);
        if (sent <= 0) return false;
        // send may accept less than the chunk, so advance by what it took.
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void NoDelay(Handle socket) {
    const BOOL on = TRUE;
    ::setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void Close(Handle socket) { ::closesocket(Native(socket)); }

void Reset(Handle socket) {
    linger option{};
    option.l_onoff = 1;
    option.l_linger = 0;
    ::setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    ::closesocket(Native(socket));
}

}  // namespace halvik::testing::net
