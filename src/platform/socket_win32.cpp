// Windows Sockets 1.1: the service is asked for 1.1 and nothing else is
// accepted; sockets are kept out of child processes, as SOCK_CLOEXEC does
// on POSIX.
#include <winsock2.h>
#include <windows.h>

#include <climits>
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

SocketHandle Create() {
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return kNoSocket;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::closesocket(fd);
        return kNoSocket;
    }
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
    if (host[0] == '\0') return false;
    if (ResolveDotted(host, address)) return true;
    const hostent* found = ::gethostbyname(host);
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
        found->h_addr_list[0] == nullptr) {
        return false;
    }
    std::memcpy(address, found->h_addr_list[0], 4);
    return true;
}

bool Connect(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = address;
    remote.sin_port = htons(port);
    return ::connect(Native(socket), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
}

std::int32_t Send(SocketHandle socket, const char* data, std::int32_t length) {
    const int sent = ::send(Native(socket), data, length, 0);
    return sent > 0 ? sent : -1;
}

WaitResult WaitReadable(SocketHandle socket, std::int32_t seconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(socket), &readable);
    timeval timeout{};
    timeout.tv_sec = seconds;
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

constexpr SocketOps kWinsockOps = {
    StartService, StopService, Create, Resolve, Connect,
    Send, WaitReadable, BytesWaiting, Receive, Close,
};

}  // namespace

const SocketOps& NativeSocketOps() { return kWinsockOps; }

}  // namespace halvik::platform
