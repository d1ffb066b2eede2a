// Many connections driven from one thread with one poll() over all of
// them: the library's non-blocking sessions, and bare non-blocking sockets
// that do only the socket calls a round trip cannot do without.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "halvik_session.h"

namespace bench {

// Non-blocking sessions doing GET STATUS round trips, all at once.
class SessionPollLoop {
public:
    SessionPollLoop() = default;
    ~SessionPollLoop();
    SessionPollLoop(const SessionPollLoop&) = delete;
    SessionPollLoop& operator=(const SessionPollLoop&) = delete;

    // Connects `count` sessions, then makes them non-blocking.
    bool Connect(std::uint16_t port, int count);
    // Every session makes `per_session` round trips, each expecting the
    // benchmark's status reply; false when any call fails or a wait
    // passes the patience of a benchmark.
    bool RoundTrips(int per_session);

private:
    struct Peer {
        halvik_session* session = nullptr;
        int left = 0;
        std::int32_t script = -1;
        std::int32_t doing = -1;
    };
    // Makes the peer's call, and the next once one finishes, until one is
    // in progress or none is left; false on a failure.
    bool Advance(Peer& peer);

    std::vector<Peer> peers_;
    std::vector<pollfd> polled_;
    std::vector<Peer*> polled_peers_;
};

// Bare non-blocking sockets doing the same round trips.
class BarePollClients {
public:
    BarePollClients() = default;
    ~BarePollClients();
    BarePollClients(const BarePollClients&) = delete;
    BarePollClients& operator=(const BarePollClients&) = delete;

    bool Connect(std::uint16_t port, int count);
    // Every socket sends `frame` and reads until the reply's ETX,
    // `per_socket` times.
    bool RoundTrips(const std::string& frame, int per_socket);

private:
    struct Client {
        int fd = -1;
        int left = 0;
        std::size_t held = 0;
        char buffer[256];
    };
    std::vector<Client> clients_;
    std::vector<pollfd> polled_;
    std::vector<Client*> polled_clients_;
};

}  // namespace bench
