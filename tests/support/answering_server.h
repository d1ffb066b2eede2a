// A loopback server that answers every command frame from a fixed table,
// on any number of connections at once, each served by a thread of its
// own. Unlike the scripted server it keeps no order of steps, so a client
// may hang up anywhere, or send half a frame, and its next connection is
// answered as the first was.
//
//   halvik::testing::AnsweringServer server({{"GET STATUS", "OK GET STATUS SCRIPT=RUN"}});
//   halvik_Connect("127.0.0.1", server.port());
//
// A command missing from the table is answered "ERROR unknown command".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_sockets.h"

namespace halvik::testing {

class AnsweringServer {
public:
    using Answers = std::map<std::string, std::string>;

    explicit AnsweringServer(Answers answers);
    ~AnsweringServer();
    AnsweringServer(const AnsweringServer&) = delete;
    AnsweringServer& operator=(const AnsweringServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Connections accepted and not yet ended by the client.
    int OpenConnections() const { return open_; }
    // True once every connection made before the call has been accepted
    // and, the client having closed it, closed here too; waits at most
    // `milliseconds` times the time factor. It finds out with a connection
    // of its own.
    bool WaitAllClosed(int milliseconds = 5000) const;

private:
    struct Served {
        std::thread thread;
        std::unique_ptr<std::atomic<bool>> done;
    };

    void AcceptLoop();
    void JoinFinished();
    void Serve(net::Handle connection, std::atomic<bool>& done);
    bool AnswerFrames(net::Handle connection, std::string& inbound);

    const Answers answers_;
    std::uint16_t port_ = 0;
    net::Handle listener_ = net::kInvalid;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::vector<Served> served_;  // acceptor thread only
    std::thread acceptor_;
};

}  // namespace halvik::testing
