/*
 * Answers each command on a loopback TCP connection with the next prepared frame, without looking
 * at what the command says. The constructor listens and starts an acceptor thread, which starts
 * one serving thread per client; that thread counts command ends and sends as many frames. The
 * destructor wakes blocked calls with shutdown, joins the acceptor, then the servers, and closes
 * the descriptors last.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

namespace bench {
namespace {

constexpr char kEtx = 0x03;

// A send may take only part of the data, so this goes on with the rest. MSG_NOSIGNAL makes a
// closed peer a false return instead of a SIGPIPE.
bool SendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

LoopbackServer::LoopbackServer(std::vector<std::string> frames, int connections) : frames_(std::move(frames)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in `address` is still 0, so bind picks a free one and getsockname reads it back.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, connections) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this, connections] { AcceptAll(connections); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    // Wakes an accept that never got its client, and the reads from
    // clients that are still connected.
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    // Once the acceptor is joined neither list can grow, so the loops below miss no client.
    if (acceptor_.joinable()) acceptor_.join();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& server : servers_) server.join();
    // Closing before the joins could let the system reuse a number that a server thread still
    // reads from.
    for (const int fd : connections_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

void LoopbackServer::AcceptAll(int connections) {
    for (int i = 0; i < connections && !stopping_; ++i) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(fd);
        servers_.emplace_back([this, fd] { Serve(fd); });
    }
}

// The number of commands (ETX bytes) the next reads end, once they end
// one; 0 when the connection has closed. A client that pipelines sends
// several in one write.
int LoopbackServer::ReadFrames(int fd, char* buffer, std::size_t size) {
    // A read without an ETX is dropped, so a command split over two reads counts once, at its end.
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, size, 0);
        if (got <= 0) return 0;
        const int ended = static_cast<int>(std::count(buffer, buffer + got, kEtx));
        if (ended > 0) return ended;
    }
}

void LoopbackServer::Serve(int fd) {
    char buffer[4096];
    std::size_t next = 0;
    for (int ended = 0; !stopping_ && (ended = ReadFrames(fd, buffer, sizeof buffer)) > 0;) {
        for (; ended > 0; --ended) {
            const std::string& frame = frames_[next];
            if (!SendAll(fd, frame.data(), frame.size())) return;
            next = next + 1 == frames_.size() ? 0 : next + 1;
        }
    }
}

}  // namespace bench
