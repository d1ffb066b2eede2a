// A loopback server that misbehaves on request, for the hostile test of
// the non-blocking mode: each connection is served on a thread of its own,
// and each command's text says how the server answers it.
//
//   GET STATUS, GET DEVICES, DEV A GET WAVEINFO 4, DEV A GET WAVEBLOCK 4 n
//                   answered as a well-behaved server would
//   DO <behaviour>  one of the behaviours below
//
// Behaviours: plain ("OK DO"), drip (the reply a byte at a time), garbage
// (junk before the reply), twice (the reply, then the same reply again a
// moment later), other (the reply to another command), huge (a frame over
// the response limit), stall (half a reply, then silence), reset (half a
// reply, then RST), fin (half a reply, then FIN), silent (no reply), deafen
// (the reply, then the server never reads again).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_sockets.h"

namespace halvik::testing {

class HostileServer {
public:
    HostileServer();
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Connections accepted and not yet ended.
    int OpenConnections() const { return open_; }

    static const std::string kStatusReply;
    static const std::string kDevicesReply;

private:
    struct Served {
        std::thread thread;
        std::unique_ptr<std::atomic<bool>> done;
    };

    void AcceptLoop();
    void Serve(net::Handle connection);
    // False once the connection is to end; *open false when it has
    // already been closed here.
    bool Answer(net::Handle connection, std::string_view command, bool* deaf, bool* open);
    bool Pause(int milliseconds) const;

    std::uint16_t port_ = 0;
    net::Handle listener_ = net::kInvalid;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::vector<Served> served_;  // acceptor thread only
    std::thread acceptor_;
};

}  // namespace halvik::testing
