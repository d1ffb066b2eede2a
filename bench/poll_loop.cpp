/*
 * Drives many loopback connections from one thread with poll(), once through halvik sessions and
 * once through plain sockets. Both classes follow the same path: Connect opens the connections and
 * sizes the poll arrays, then RoundTrips starts a request on each connection and polls those with
 * trips left until none remain. Connect must have succeeded before RoundTrips, which fills the
 * arrays by index and never grows them.
 */
#include "poll_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace bench {
namespace {

// Far beyond any loopback round trip: a wait this long means a fault.
constexpr int kPatienceMs = 10000;

// The bit operations yield int, while pollfd holds its events in a short, hence the cast.
short PollEvents(std::int32_t wanted) {
    return static_cast<short>(((wanted & HALVIK_WANT_READ) != 0 ? POLLIN : 0) |
                              ((wanted & HALVIK_WANT_WRITE) != 0 ? POLLOUT : 0));
}

int ConnectNonBlocking(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The socket connects while still blocking, so the result is known here and EINPROGRESS needs
    // no handling. O_NONBLOCK is added to the flags already set.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A command this short goes out in one send on a connected socket.
bool SendFrame(int fd, const std::string& frame) {
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

}  // namespace

// ---- the library ----------------------------------------------------------

SessionPollLoop::~SessionPollLoop() {
    for (Peer& peer : peers_) halvik_Session_Destroy(peer.session);
}

bool SessionPollLoop::Connect(std::uint16_t port, int count) {
    // RoundTrips keeps pointers to these elements in polled_peers_, so the vector must not be
    // resized while it runs.
    peers_.resize(static_cast<std::size_t>(count));
    for (Peer& peer : peers_) {
        if (halvik_Session_Create(&peer.session) != RC_OK ||
            halvik_Session_SetTimeoutMs(peer.session, kPatienceMs) != RC_OK ||
            halvik_Session_Connect(peer.session, "127.0.0.1", port) != RC_OK ||
            halvik_Session_SetNonBlocking(peer.session, 1) != RC_OK) {
            return false;
        }
    }
    polled_.resize(peers_.size());
    polled_peers_.resize(peers_.size());
    return true;
}

bool SessionPollLoop::Advance(Peer& peer) {
    while (peer.left > 0) {
        // After a poll the same call is made again with the same Peer fields as outputs, which
        // therefore live in the Peer and not on the stack.
        const std::int32_t rc = halvik_Session_GET_STATUS(peer.session, &peer.script, &peer.doing);
        if (rc == HALVIK_RC_IN_PROGRESS) return true;
        // Only a reply of RUN and IDLE counts, which is the state that StatusPayload() spells out.
        if (rc != RC_OK || peer.script != RS_RUN || peer.doing != RS_IDLE) return false;
        --peer.left;
    }
    return true;
}

bool SessionPollLoop::RoundTrips(int per_session) {
    for (Peer& peer : peers_) {
        peer.left = per_session;
        if (!Advance(peer)) return false;
    }
    for (;;) {
        std::size_t count = 0;
        // The shortest time left among the waiting sessions becomes the poll timeout: with 9000
        // and 7500 ms left, poll waits at most 7500 ms.
        std::int32_t soonest = -1;
        for (Peer& peer : peers_) {
            if (peer.left == 0) continue;
            std::int32_t events = 0;
            std::int32_t left_ms = -1;
            halvik_Session_Wants(peer.session, &events, &left_ms);
            polled_[count] = {static_cast<int>(halvik_Session_Socket(peer.session)), PollEvents(events), 0};
            // Finished peers are skipped, so slot numbers differ from peer numbers. Filling both
            // arrays at the same index lets revents lead back to its peer.
            polled_peers_[count++] = &peer;
            if (soonest < 0 || left_ms < soonest) soonest = left_ms;
        }
        if (count == 0) return true;
        if (::poll(polled_.data(), count, soonest) <= 0) return false;
        for (std::size_t i = 0; i < count; ++i) {
            // Error and hang-up bits also lead to Advance, so the library call itself reports the
            // failure.
            if (polled_[i].revents != 0 && !Advance(*polled_peers_[i])) return false;
        }
    }
}

// ---- bare sockets ---------------------------------------------------------

BarePollClients::~BarePollClients() {
    for (const Client& client : clients_) {
        if (client.fd >= 0) ::close(client.fd);
    }
}

bool BarePollClients::Connect(std::uint16_t port, int count) {
    clients_.resize(static_cast<std::size_t>(count));
    for (Client& client : clients_) {
        // After a failure the remaining clients keep fd -1, and the destructor closes only the
        // sockets that were opened.
        client.fd = ConnectNonBlocking(port);
        if (client.fd < 0) return false;
    }
    polled_.resize(clients_.size());
    polled_clients_.resize(clients_.size());
    return true;
}

bool BarePollClients::RoundTrips(const std::string& frame, int per_socket) {
    for (Client& client : clients_) {
        client.left = per_socket;
        if (!SendFrame(client.fd, frame)) return false;
    }
    for (;;) {
        std::size_t count = 0;
        for (Client& client : clients_) {
            if (client.left == 0) continue;
            polled_[count] = {client.fd, POLLIN, 0};
            polled_clients_[count++] = &client;
        }
        if (count == 0) return true;
        // The limit applies to each wait, not to the whole run. A timeout (0) and an error (-1)
        // both end it.
        if (::poll(polled_.data(), count, kPatienceMs) <= 0) return false;
        for (std::size_t i = 0; i < count; ++i) {
            if (polled_[i].revents == 0) continue;
            Client& client = *polled_clients_[i];
            char* room = client.buffer + client.held;
            const ssize_t got = ::recv(client.fd, room, sizeof client.buffer - client.held, 0);
            if (got <= 0) return false;
            client.held += static_cast<std::size_t>(got);
            // Only the new bytes are searched, as the earlier ones held no ETX. A 34-byte reply
            // arriving as 20 and 14 bytes leaves held at 20, and the second read finds the end.
            if (std::memchr(room, 0x03, static_cast<std::size_t>(got)) == nullptr) {
                // With no room left the next recv would ask for zero bytes, so a reply that fills
                // the buffer without an ETX is a failure.
                if (client.held == sizeof client.buffer) return false;
                continue;
            }
            // Dropping the whole buffer relies on one outstanding request per socket: the next
            // frame is sent only after this reply has ended.
            client.held = 0;
            if (--client.left > 0 && !SendFrame(client.fd, frame)) return false;
        }
    }
}

}  // namespace bench
