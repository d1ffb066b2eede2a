// POSIX sockets: poll() rather than select() so descriptors above 1024
// work, MSG_NOSIGNAL so a closed peer cannot raise SIGPIPE in the host, and
// every call retried when a signal interrupts it. Sockets are non-blocking
// from birth; only `wait` blocks.
//
// getsockopt, ioctl and poll fail on a socket the library holds open only
// for want of kernel memory, and getaddrinfo answers success with no
// address never: those paths stay, handled as failures, though no test
// can lead a call down them.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/socket_address.h"
#include "platform/socket_api.h"

namespace halvik::platform {
namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

bool StartService() { return true; }
void StopService() {}

// No bind: the system picks the local port at connect time, as for any
// client, and can reuse ports whose earlier connections wait in TIME_WAIT.
SocketHandle Create(int family) {
    const int domain = family == kIPv6 ? AF_INET6 : AF_INET;
    int fd;
    do {
        fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoSocket : fd;
}

int LookUp(const char* host, int family, int flags, Address* addresses, int capacity) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host, nullptr, &hints, &found);
    // Branch left uncovered: getaddrinfo never answers success with no address.
    if (status != 0 || found == nullptr) {  // GCOVR_EXCL_BR_LINE
        // Only a system failure leaves an error number worth reporting.
        // Branch left uncovered: a system failure of the look-up cannot be provoked.
        if (status != EAI_SYSTEM) errno = 0;  // GCOVR_EXCL_BR_LINE
        return 0;
    }
    int count = 0;
    for (const addrinfo* entry = found; entry != nullptr && count < capacity; entry = entry->ai_next) {
        // Branch left uncovered: getaddrinfo gives only IPv4 and IPv6 addresses for a stream socket.
        if (FromSystemAddress(entry->ai_addr, &addresses[count])) ++count;  // GCOVR_EXCL_BR_LINE
    }
    ::freeaddrinfo(found);
    return count;
}

int Resolve(const char* host, Lookup lookup, Address* addresses, int capacity) {
    if (capacity < 1) return 0;
    if (lookup == Lookup::kFirstIPv4) {
        in_addr dotted{};
        if (::inet_pton(AF_INET, host, &dotted) == 1) {
            addresses[0].family = kIPv4;
            std::memcpy(addresses[0].bytes, &dotted, 4);
            return 1;
        }
        return LookUp(host, AF_INET, 0, addresses, 1);
    }
    // A numeric text of either family is converted, never looked up.
    const int numeric = LookUp(host, AF_UNSPEC, AI_NUMERICHOST, addresses, capacity);
    return numeric > 0 ? numeric : LookUp(host, AF_UNSPEC, 0, addresses, capacity);
}

ConnectResult Connect(SocketHandle socket, const Address& address, std::uint16_t port) {
    sockaddr_storage remote{};
    const auto size = static_cast<socklen_t>(ToSystemAddress(address, port, &remote));
    // Branch left uncovered: a non-blocking TCP connect goes on in the background.
    if (::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&remote), size) == 0) {  // GCOVR_EXCL_BR_LINE
        return ConnectResult::kConnected;
    }
    // Interrupted, the connect goes on in the background as well.
    return errno == EINPROGRESS || errno == EINTR ? ConnectResult::kInProgress : ConnectResult::kFailed;
}

int PollOnce(int fd, short events, int milliseconds) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, milliseconds);
}

ConnectResult ConnectState(SocketHandle socket) {
    int ready;
    do {
        ready = PollOnce(Fd(socket), POLLOUT, 0);
        // Branches left uncovered, on both lines: poll fails on a socket held open only for want of kernel memory.
    } while (ready < 0 && errno == EINTR);         // GCOVR_EXCL_BR_LINE
    if (ready < 0) return ConnectResult::kFailed;  // GCOVR_EXCL_BR_LINE
    if (ready == 0) return ConnectResult::kInProgress;
    int error = 0;
    socklen_t size = sizeof error;
    // Branch left uncovered: getsockopt fails on a socket held open only for want of kernel memory.
    const bool read = ::getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &size) == 0;  // GCOVR_EXCL_BR_LINE
    if (!read) return ConnectResult::kFailed;                                              // GCOVR_EXCL_BR_LINE
    errno = error;
    return error == 0 ? ConnectResult::kConnected : ConnectResult::kFailed;
}

// Branch left uncovered: EWOULDBLOCK is EAGAIN here.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }  // GCOVR_EXCL_BR_LINE

std::int32_t Send(SocketHandle socket, const char* data, std::int32_t length) {
    for (;;) {
        const ssize_t sent = ::send(Fd(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) return static_cast<std::int32_t>(sent);
        // Branches left uncovered, on both lines: send takes at least one byte or fails.
        if (sent < 0 && errno == EINTR) continue;                 // GCOVR_EXCL_BR_LINE
        return sent < 0 && WouldBlock(errno) ? kWouldBlock : -1;  // GCOVR_EXCL_BR_LINE
    }
}

std::int64_t NowMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t seconds = now.tv_sec;  // time_t may have 32 bits
    return seconds * 1000000 + now.tv_nsec / 1000;
}

// A signal must not shorten the wait or turn it into a failure: retry with
// what is left of the time.
WaitResult Wait(SocketHandle socket, int events, std::int32_t milliseconds, WaitStyle) {
    const short wanted =
        static_cast<short>(((events & kReadable) != 0 ? POLLIN : 0) | ((events & kWritable) != 0 ? POLLOUT : 0));
    const std::int64_t deadline = milliseconds < 0 ? -1 : NowMicroseconds() / 1000 + milliseconds;
    int turn = milliseconds < 0 ? -1 : milliseconds;
    for (;;) {
        const int ready = PollOnce(Fd(socket), wanted, turn);
        if (ready > 0) return WaitResult::kReady;
        if (ready == 0) return WaitResult::kTimeout;
        // Branch left uncovered: poll fails on a socket held open only for want of kernel memory.
        if (errno != EINTR) return WaitResult::kFailed;  // GCOVR_EXCL_BR_LINE
        if (deadline >= 0) {
            const std::int64_t left = deadline - NowMicroseconds() / 1000;
            turn = left <= 0 ? 0 : static_cast<int>(left);
        }
    }
}

std::int32_t BytesWaiting(SocketHandle socket) {
    int waiting = 0;
    // Branch left uncovered: ioctl fails on a socket held open only for want of kernel memory.
    if (::ioctl(Fd(socket), FIONREAD, &waiting) != 0) return -1;  // GCOVR_EXCL_BR_LINE
    return waiting;
}

std::int32_t Receive(SocketHandle socket, char* data, std::int32_t length) {
    for (;;) {
        const ssize_t got = ::recv(Fd(socket), data, static_cast<size_t>(length), MSG_DONTWAIT);
        if (got >= 0) return static_cast<std::int32_t>(got);
        // Branches left uncovered, on both lines: a counted receive fails only when the peer resets between the
        // count and it.
        if (errno == EINTR) continue;                 // GCOVR_EXCL_BR_LINE
        return WouldBlock(errno) ? kWouldBlock : -1;  // GCOVR_EXCL_BR_LINE
    }
}

void Close(SocketHandle socket) { ::close(Fd(socket)); }

int LastError() { return errno; }

constexpr SocketOps kPosixOps = {
    StartService, StopService,  Create,  Resolve, Connect,   ConnectState,    Send,
    Wait,         BytesWaiting, Receive, Close,   LastError, NowMicroseconds,
};

}  // namespace

const SocketOps& NativeSocketOps() { return kPosixOps; }

void DescribeError(int error, char* buffer, std::size_t size) {
    if (size == 0) return;  // no room even for the terminator
    char scratch[128] = {};
    const char* text = ErrorTextOf(::strerror_r(error, scratch, sizeof scratch), scratch);
    // Branch left uncovered: the C library names every error number, known or not.
    if (text == nullptr || *text == '\0') text = "unknown error";  // GCOVR_EXCL_BR_LINE
    std::size_t i = 0;
    for (; i + 1 < size && text[i] != '\0'; ++i) buffer[i] = text[i];
    buffer[i] = '\0';
    // "Connection refused" reads as "connection refused" inside a sentence;
    // a text that begins with an abbreviation keeps its capitals.
    const bool capitalised = buffer[0] >= 'A' && buffer[0] <= 'Z' && !(buffer[1] >= 'A' && buffer[1] <= 'Z');
    if (capitalised) buffer[0] = static_cast<char>(buffer[0] - 'A' + 'a');
}

bool IsConnectionRefused(int error) { return error == ECONNREFUSED; }

int TimedOutError() { return ETIMEDOUT; }

}  // namespace halvik::platform
