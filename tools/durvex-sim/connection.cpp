#include "connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "frame.h"

namespace durvex {
namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Sends the frame whole, or in pieces with a short gap so that they arrive
// as separate reads.
bool SendFrame(int fd, const std::string& frame, std::size_t split) {
    if (split == 0) return SendAll(fd, frame.data(), frame.size());
    for (std::size_t at = 0; at < frame.size(); at += split) {
        if (at > 0) Pause(2);
        if (!SendAll(fd, frame.data() + at, std::min(split, frame.size() - at))) return false;
    }
    return true;
}

// The reply before a close goes out corked, and the shutdown puts the FIN
// on its last segment: a client that has the reply sees the close too,
// instead of finding it only once it sends the next command.
bool SendFrameAndClose(int fd, const std::string& frame, std::size_t split) {
    const int on = 1;
    if (split == 0) ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    const bool sent = SendFrame(fd, frame, split);
    ::shutdown(fd, SHUT_WR);
    return sent;
}

// What a server that takes one command per read keeps (--one-frame-per-read):
// the read up to its first ETX, or all of it when no frame ends in it.
std::string_view FirstFrame(std::string_view bytes, const Session& session) {
    const std::size_t end = bytes.find(kEtx);
    if (end == std::string_view::npos || end + 1 == bytes.size()) return bytes;
    session.Log("dropping " + std::to_string(bytes.size() - end - 1) + " bytes after the first frame of a read");
    return bytes.substr(0, end + 1);
}

}  // namespace

void ServeConnection(int fd, Session& session, const FaultOptions& faults, const std::function<void()>& stop_server) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) session.Log(std::string("receive failed: ") + std::strerror(errno));
            return;
        }
        std::string_view bytes(buffer, static_cast<std::size_t>(got));
        if (faults.one_frame_per_read) bytes = FirstFrame(bytes, session);
        for (const Outgoing& out : session.Feed(bytes)) {
            // Stop listening before the last reply goes out, so that no client
            // connects to a server that is going away.
            if (out.stop) stop_server();
            if (!out.frame.empty()) {
                if (faults.delay_ms > 0) Pause(faults.delay_ms);
                const bool sent =
                    out.close ? SendFrameAndClose(fd, out.frame, faults.split) : SendFrame(fd, out.frame, faults.split);
                if (!sent) {
                    session.Log(std::string("send failed: ") + std::strerror(errno));
                    return;
                }
            }
            if (out.close) {
                session.Log(out.stop ? "closing the connection and stopping (EXIT)" : "closing the connection");
                return;
            }
        }
    }
}

}  // namespace durvex
