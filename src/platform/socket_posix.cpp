// POSIX sockets: poll() rather than select() so descriptors above 1024
// work, MSG_NOSIGNAL so a closed peer cannot raise SIGPIPE in the host, and
// every blocking call retried when a signal interrupts it.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// No bind: the system picks the local port at connect time, as for any
// client, and can reuse ports whose earlier connections wait in TIME_WAIT.
SocketHandle Create() {
    int fd;
    do {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoSocket : fd;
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
    const int status = ::getaddrinfo(host, nullptr, &hints, &found);
    if (status != 0 || found == nullptr) {
        // Only a system failure leaves an error number worth reporting.
        if (status != EAI_SYSTEM) errno = 0;
        return false;
    }
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

std::int64_t NowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds left until `deadline` as a poll() time-out; -1 (no limit)
// stays -1.
int PollTimeout(std::int64_t deadline) {
    if (deadline < 0) return -1;
    const std::int64_t left = deadline - NowMilliseconds();
    return left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

std::int64_t DeadlineAfter(std::int32_t milliseconds) {
    return milliseconds < 0 ? -1 : NowMilliseconds() + milliseconds;
}

// Waits for a connect under way to end. A signal must not shorten the wait
// or turn it into a failure.
ConnectResult WaitConnected(int fd, std::int64_t deadline) {
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, PollTimeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ConnectResult::kFailed;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return ConnectResult::kTimeout;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return ConnectResult::kFailed;
        errno = error;
        return error == 0 ? ConnectResult::kConnected : ConnectResult::kFailed;
    }
}

ConnectResult Connect(SocketHandle socket, std::uint32_t address, std::uint16_t port,
                      std::int32_t milliseconds) {
    const int fd = Fd(socket);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = address;
    remote.sin_port = htons(port);
    const int flags = milliseconds < 0 ? 0 : ::fcntl(fd, F_GETFL);
    if (flags < 0 || (milliseconds >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
        return ConnectResult::kFailed;
    }
    ConnectResult result = ConnectResult::kConnected;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        // Interrupted or non-blocking, the connect goes on in the background.
        result = errno == EINTR || errno == EINPROGRESS ? WaitConnected(fd, DeadlineAfter(milliseconds))
                                                        : ConnectResult::kFailed;
    }
    if (milliseconds >= 0) {
        const int error = errno;
        ::fcntl(fd, F_SETFL, flags);
        errno = error;
    }
    return result;
}

std::int32_t Send(SocketHandle socket, const char* data, std::int32_t length) {
    for (;;) {
        ssize_t sent = ::send(Fd(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (sent > 0) return static_cast<std::int32_t>(sent);
        if (sent < 0 && errno == EINTR) continue;
        return -1;
    }
}

WaitResult WaitReadable(SocketHandle socket, std::int32_t milliseconds) {
    // A signal must not shorten the wait or turn it into a failure: retry
    // with what is left of the time-out.
    const std::int64_t deadline = DeadlineAfter(milliseconds < 0 ? 0 : milliseconds);
    for (;;) {
        pollfd entry{Fd(socket), POLLIN, 0};
        const int ready = ::poll(&entry, 1, PollTimeout(deadline));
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

int LastError() { return errno; }

// strerror_r comes in a GNU and an XSI form; both are handled.
[[maybe_unused]] const char* ErrorTextOf(char* result, const char*) { return result; }
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

constexpr SocketOps kPosixOps = {
    StartService, StopService, Create, Resolve, Connect, Send,
    WaitReadable, BytesWaiting, Receive, Close, LastError,
};

}  // namespace

const SocketOps& NativeSocketOps() { return kPosixOps; }

void DescribeError(int error, char* buffer, std::size_t size) {
    if (size == 0) return;
    char scratch[128] = {};
    const char* text = ErrorTextOf(::strerror_r(error, scratch, sizeof scratch), scratch);
    if (text == nullptr || *text == '\0') text = "unknown error";
    std::size_t i = 0;
    for (; i + 1 < size && text[i] != '\0'; ++i) buffer[i] = text[i];
    buffer[i] = '\0';
    // "Connection refused" reads as "connection refused" inside a sentence.
    const bool capitalised = buffer[0] >= 'A' && buffer[0] <= 'Z' && !(buffer[1] >= 'A' && buffer[1] <= 'Z');
    if (capitalised) buffer[0] = static_cast<char>(buffer[0] - 'A' + 'a');
}

bool IsConnectionRefused(int error) { return error == ECONNREFUSED; }

}  // namespace halvik::platform
