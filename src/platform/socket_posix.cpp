// POSIX sockets: poll() rather than select() so descriptors above 1024
// work, MSG_NOSIGNAL so a closed peer cannot raise SIGPIPE in the host, and
// every blocking call retried when a signal interrupts it.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/socket_api.h"

namespace halvik::platform {
namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

bool StartService() { return true; }
void StopService() {}

SocketHandle Create() {
    int fd;
    do {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kNoSocket;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

bool Resolve(const char* host, std::uint32_t* address) {
    in_addr dotted{};
    if (::inet_pton(AF_INET, host, &dotted) == 1) {
        *address = dotted.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

bool WaitConnected(int fd) {
    // connect() interrupted by a signal goes on in the background; wait
    // for its outcome instead of calling it again.
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
        return error == 0;
    }
}

bool Connect(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = address;
    remote.sin_port = htons(port);
    if (::connect(Fd(socket), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        return true;
    }
    return errno == EINTR && WaitConnected(Fd(socket));
}

std::int32_t Send(SocketHandle socket, const char* data, std::int32_t length) {
    for (;;) {
        ssize_t sent = ::send(Fd(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (sent > 0) return static_cast<std::int32_t>(sent);
        if (sent < 0 && errno == EINTR) continue;
        return -1;
    }
}

std::int64_t NowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

WaitResult WaitReadable(SocketHandle socket, std::int32_t seconds) {
    // A signal must not shorten or turn the wait into a failure: retry with
    // what is left of the time-out.
    const std::int64_t deadline = NowMilliseconds() + static_cast<std::int64_t>(seconds) * 1000;
    for (;;) {
        std::int64_t left = deadline - NowMilliseconds();
        if (left < 0) left = 0;
        const int timeout = left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
        pollfd entry{Fd(socket), POLLIN, 0};
        int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) return WaitResult::kReadable;
        if (ready == 0) return WaitResult::kTimeout;
        if (errno != EINTR) return WaitResult::kFailed;
    }
}

std::int32_t BytesWaiting(SocketHandle socket) {
    int waiting = 0;
    if (::ioctl(Fd(socket), FIONREAD, &waiting) != 0) return -1;
    return waiting;
}

std::int32_t Receive(SocketHandle socket, char* data, std::int32_t length) {
    for (;;) {
        ssize_t got = ::recv(Fd(socket), data, static_cast<size_t>(length), 0);
        if (got >= 0) return static_cast<std::int32_t>(got);
        if (errno == EINTR) continue;
        return -1;
    }
}

void Close(SocketHandle socket) { ::close(Fd(socket)); }

constexpr SocketOps kPosixOps = {
    StartService, StopService, Create, Resolve, Connect,
    Send, WaitReadable, BytesWaiting, Receive, Close,
};

}  // namespace

const SocketOps& NativeSocketOps() { return kPosixOps; }

}  // namespace halvik::platform
