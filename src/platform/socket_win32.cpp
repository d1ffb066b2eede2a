// Windows Sockets 1.1: the service is asked for 1.1 and nothing else is
// accepted; sockets are kept out of child processes, as SOCK_CLOEXEC does
// on POSIX.
#include <winsock2.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/socket_api.h"

namespace halvik::platform {
namespace {

constexpr WORD kVersion = MAKEWORD(1, 1);

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

bool StartService() {
    WSADATA data{};
    if (::WSAStartup(kVersion, &data) != 0) return false;
    if (data.wVersion == kVersion) return true;
    ::WSACleanup();
    return false;
}

void StopService() { ::WSACleanup(); }

// No bind: the system picks the local port at connect time.
SocketHandle Create() {
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return kNoSocket;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    return static_cast<SocketHandle>(fd);
}

bool ResolveDotted(const char* host, std::uint32_t* address) {
    // inet_addr answers INADDR_NONE both for junk and for the broadcast
    // address, which is a valid dotted text.
    const unsigned long dotted = ::inet_addr(host);
    if (dotted == INADDR_NONE && std::strcmp(host, "255.255.255.255") != 0) return false;
    *address = static_cast<std::uint32_t>(dotted);
    return true;
}

bool Resolve(const char* host, std::uint32_t* address) {
    // An empty text would otherwise name the local host.
    if (host[0] == '\0') {
        ::WSASetLastError(0);
        return false;
    }
    if (ResolveDotted(host, address)) return true;
    const hostent* found = ::gethostbyname(host);
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
        found->h_addr_list[0] == nullptr) {
        return false;
    }
    std::memcpy(address, found->h_addr_list[0], 4);
    return true;
}

timeval TimeOf(std::int32_t milliseconds) {
    timeval time{};
    time.tv_sec = milliseconds / 1000;
    time.tv_usec = (milliseconds % 1000) * 1000;
    return time;
}

bool SetBlocking(SOCKET socket, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

// A non-blocking connect under way: writable means connected, an
// exception means it failed.
ConnectResult WaitConnected(SOCKET socket, std::int32_t milliseconds) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval timeout = TimeOf(milliseconds);
    const int ready = ::select(0, nullptr, &writable, &failed, &timeout);
    if (ready < 0) return ConnectResult::kFailed;
    if (ready == 0) {
        ::WSASetLastError(WSAETIMEDOUT);
        return ConnectResult::kTimeout;
    }
    if (!FD_ISSET(socket, &failed)) return ConnectResult::kConnected;
    int error = 0;
    int size = sizeof error;
    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    ::WSASetLastError(error);
    return ConnectResult::kFailed;
}

ConnectResult Connect(SocketHandle socket, std::uint32_t address, std::uint16_t port,
                      std::int32_t milliseconds) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = address;
    remote.sin_port = htons(port);
    const SOCKET native = Native(socket);
    const auto* to = reinterpret_cast<const sockaddr*>(&remote);
    if (milliseconds < 0) {
        return ::connect(native, to, sizeof remote) == 0 ? ConnectResult::kConnected : ConnectResult::kFailed;
    }
    if (!SetBlocking(native, false)) return ConnectResult::kFailed;
    ConnectResult result = ConnectResult::kConnected;
    if (::connect(native, to, sizeof remote) != 0) {
        result = ::WSAGetLastError() == WSAEWOULDBLOCK ? WaitConnected(native, milliseconds)
                                                       : ConnectResult::kFailed;
    }
    const int error = ::WSAGetLastError();
    SetBlocking(native, true);
    ::WSASetLastError(error);
    return result;
}

std::int32_t Send(SocketHandle socket, const char* data, std::int32_t length) {
    const int sent = ::send(Native(socket), data, length, 0);
    return sent > 0 ? sent : -1;
}

WaitResult WaitReadable(SocketHandle socket, std::int32_t milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(socket), &readable);
    timeval timeout = TimeOf(milliseconds < 0 ? 0 : milliseconds);
    // The first argument is ignored by Winsock.
    const int ready = ::select(0, &readable, nullptr, nullptr, &timeout);
    if (ready > 0) return WaitResult::kReadable;
    if (ready == 0) return WaitResult::kTimeout;
    return WaitResult::kFailed;
}

std::int32_t BytesWaiting(SocketHandle socket) {
    u_long waiting = 0;
    if (::ioctlsocket(Native(socket), FIONREAD, &waiting) != 0) return -1;
    return waiting > static_cast<u_long>(INT_MAX) ? INT_MAX : static_cast<std::int32_t>(waiting);
}

std::int32_t Receive(SocketHandle socket, char* data, std::int32_t length) {
    const int got = ::recv(Native(socket), data, length, 0);
    return got >= 0 ? got : -1;
}

void Close(SocketHandle socket) { ::closesocket(Native(socket)); }

int LastError() { return ::WSAGetLastError(); }

constexpr SocketOps kWinsockOps = {
    StartService, StopService, Create, Resolve, Connect, Send,
    WaitReadable, BytesWaiting, Receive, Close, LastError,
};

struct ErrorName {
    int error;
    const char* text;
};

constexpr ErrorName kErrorNames[] = {
    {WSAECONNREFUSED, "connection refused"},
    {WSAECONNRESET, "connection reset by peer"},
    {WSAECONNABORTED, "connection aborted"},
    {WSAETIMEDOUT, "connection timed out"},
    {WSAENETUNREACH, "network is unreachable"},
    {WSAEHOSTUNREACH, "no route to host"},
    {WSAENETDOWN, "network is down"},
    {WSAEADDRNOTAVAIL, "address not available"},
    {WSAEMFILE, "too many open sockets"},
    {WSAENOBUFS, "no buffer space available"},
    {WSAHOST_NOT_FOUND, "host not found"},
    {WSATRY_AGAIN, "temporary failure in name resolution"},
    {WSANO_DATA, "no address for the name"},
    {WSANOTINITIALISED, "sockets not started"},
};

}  // namespace

const SocketOps& NativeSocketOps() { return kWinsockOps; }

void DescribeError(int error, char* buffer, std::size_t size) {
    if (size == 0) return;
    for (const ErrorName& name : kErrorNames) {
        if (name.error == error) {
            std::snprintf(buffer, size, "%s", name.text);
            return;
        }
    }
    std::snprintf(buffer, size, "Winsock error %d", error);
}

bool IsConnectionRefused(int error) { return error == WSAECONNREFUSED; }

}  // namespace halvik::platform
