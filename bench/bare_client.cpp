/*
 * Runs loopback TCP exchanges with plain socket calls, finding the end of a reply by its 0x03 byte
 * instead of parsing. Connect has to succeed first, since the other calls use the one descriptor
 * it stores. Exchange and ExchangePolled collect a reply from the start of the member buffer, so
 * it must fit there, while Pipeline overwrites a local buffer and keeps only counts.
 */
#include "bare_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>

namespace bench {

BareClient::~BareClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool BareClient::Connect(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Nagle's rule would hold each pipelined command back until the one
    // before it is acknowledged; a client sending one at a time never
    // meets it.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // After a refused connect the descriptor stays in fd_ and the destructor closes it.
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool BareClient::Send(const std::string& frame) {
    const char* data = frame.data();
    std::size_t left = frame.size();
    while (left > 0) {
        // The kernel may take only part of the data, hence the loop; MSG_NOSIGNAL makes a closed
        // peer an error return instead of a SIGPIPE.
        const ssize_t sent = ::send(fd_, data, left, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        left -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::int32_t BareClient::Exchange(const std::string& frame) {
    if (!Send(frame)) return -1;
    std::size_t held = 0;
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer_ + held, sizeof buffer_ - held, 0);
        if (got <= 0) return -1;
        const char* from = buffer_ + held;
        held += static_cast<std::size_t>(got);
        // Searching the new bytes is enough, as the earlier ones held no ETX.
        if (std::memchr(from, 0x03, static_cast<std::size_t>(got)) != nullptr) {
            return static_cast<std::int32_t>(held);
        }
        if (held == sizeof buffer_) return -1;
    }
}

std::int32_t BareClient::ExchangePolled(const std::string& frame) {
    if (!Send(frame)) return -1;
    std::size_t held = 0;
    for (;;) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 5000) != 1) return -1;
        int waiting = 0;
        // A peer that closed also wakes poll(), with zero bytes waiting, so zero counts as
        // failure.
        if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0 ||
            static_cast<std::size_t>(waiting) > sizeof buffer_ - held) {
            return -1;
        }
        const ssize_t got = ::recv(fd_, buffer_ + held, static_cast<std::size_t>(waiting), MSG_DONTWAIT);
        if (got <= 0) return -1;
        const char* from = buffer_ + held;
        held += static_cast<std::size_t>(got);
        if (std::memchr(from, 0x03, static_cast<std::size_t>(got)) != nullptr) return static_cast<std::int32_t>(held);
    }
}

std::int64_t BareClient::Pipeline(const std::vector<std::string>& frames, std::size_t depth) {
    std::size_t sent = 0;
    std::size_t answered = 0;
    std::int64_t received = 0;
    std::string batch;
    char buffer[65536];
    while (answered < frames.size()) {
        batch.clear();
        // Refills the window: at depth 4 with 6 sent and 3 answered, one more frame goes out.
        for (; sent < frames.size() && sent - answered < depth; ++sent) batch += frames[sent];
        if (!batch.empty() && !Send(batch)) return -1;
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) return -1;
        received += got;
        // One receive may end several replies or none, so terminators are counted.
        answered += static_cast<std::size_t>(std::count(buffer, buffer + got, '\x03'));
    }
    return received;
}

}  // namespace bench
