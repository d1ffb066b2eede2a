/*
 * Forwards bytes between one client and a loopback server, holding each read for a fixed time in
 * both directions. The constructor opens the listener and starts the thread for Run, which accepts
 * a connection, connects upstream and runs one Pump per direction. Waits for input go through
 * WaitReadable, which also watches a stop pipe and the end of the lifetime, so one byte from the
 * destructor ends them.
 */
#include "delay_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// One read and the time it may be passed on. The delay is the same for each read, so queue order
// is also due order and checking the front is enough.
struct Held {
    Clock::time_point due;
    std::string bytes;
};

bool SendAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += static_cast<std::size_t>(sent);
    }
    return true;
}

int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void NoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A time already past becomes zero, because ppoll() rejects a negative timeout; 1.5 s becomes 1 s
// and 500000000 ns.
timespec Timespec(Clock::duration left) {
    if (left < Clock::duration::zero()) left = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

DelayRelay::DelayRelay(std::uint16_t upstream, std::chrono::nanoseconds one_way, std::chrono::seconds lifetime)
    : upstream_(upstream), one_way_(one_way), end_(Clock::now() + lifetime) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    // The bind left the port at zero, so the system chose one and getsockname() reported it.
    port_ = ntohs(address.sin_port);
    runner_ = std::thread([this] { Run(); });
}

// The stop byte is never read, so the pipe stays readable and wakes both pumps. The join comes
// before the closes because the threads still poll these descriptors.
DelayRelay::~DelayRelay() {
    if (stop_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(stop_[1], &byte, 1);
    }
    if (runner_.joinable()) runner_.join();
    if (listener_ >= 0) ::close(listener_);
    for (const int fd : stop_) {
        if (fd >= 0) ::close(fd);
    }
}

// False tells the caller to stop: stop byte, lifetime over or a poll error. True with `readable`
// false means that `until` passed or a signal interrupted the wait.
bool DelayRelay::WaitReadable(int fd, Clock::time_point until, bool* readable) const {
    *readable = false;
    if (until > end_) until = end_;
    pollfd entries[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const timespec timeout = Timespec(until - Clock::now());
    const int ready = ::ppoll(entries, 2, &timeout, nullptr);
    if (ready < 0) return errno == EINTR;
    if (entries[0].revents != 0) return false;
    *readable = entries[1].revents != 0;
    return *readable || Clock::now() < end_;
}

void DelayRelay::Run() {
    bool readable = false;
    if (!WaitReadable(listener_, end_, &readable) || !readable) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ConnectLoopback(upstream_);
    if (server >= 0) {
        NoDelay(client);
        NoDelay(server);
        // Each direction blocks on its own thread; both must finish before the sockets they share
        // are closed.
        std::thread back([this, server, client] { Pump(server, client); });
        Pump(client, server);
        back.join();
        ::close(server);
    }
    ::close(client);
}

// Reads `from` and passes each read on to `to` once it has been held for
// the one-way delay; at the end of `from`, ends `to` likewise.
void DelayRelay::Pump(int from, int to) const {
    // Wake-ups as precise as the system gives: the default slack of 50 µs
    // would be a quarter of the shortest delay.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::deque<Held> held;
    bool open = true;
    char buffer[65536];
    while (open || !held.empty()) {
        const Clock::time_point until = held.empty() ? end_ : held.front().due;
        bool readable = false;
        // Once `from` has ended it would poll as readable at every turn, so the stop pipe takes
        // its place while held bytes wait for their time.
        if (!WaitReadable(open ? from : stop_[0], until, &readable)) break;
        if (readable && open) {
            const ssize_t got = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                // Delays overlap instead of adding up: with 5 ms one way, reads at 0 and 1 ms
                // leave at 5 and 6 ms.
                held.push_back({Clock::now() + one_way_, std::string(buffer, static_cast<std::size_t>(got))});
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                open = false;
            }
        }
        while (!held.empty() && held.front().due <= Clock::now()) {
            if (!SendAll(to, held.front().bytes)) return;
            held.pop_front();
        }
    }
    ::shutdown(to, SHUT_WR);
}

}  // namespace bench
