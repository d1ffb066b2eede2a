// The listening socket and the serve loop: each client is served on a
// thread of its own, for as long as it stays connected.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "session.h"

namespace durvex {

class SocketServer {
public:
    SocketServer() = default;
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;
    ~SocketServer();

    // Binds host:port (port 0 picks a free one) and listens.
    bool Listen(const std::string& host, int port, std::string* error);
    int Port() const { return port_; }
    // Serves every client that connects until one asks the server to stop
    // (EXIT); then closes all connections and returns once each has ended.
    void Serve(Simulator& simulator, const FaultOptions& faults);
    // Makes Serve() return as EXIT does; callable from any thread.
    void Stop() { StopAllBut(-1); }

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Start(int client, int id, Simulator& simulator, const FaultOptions& faults);
    void RunClient(int client, int id, Simulator& simulator, const FaultOptions& faults);
    void JoinFinished(bool all);
    // Registers an accepted socket; false once the server is stopping.
    bool Admit(int client);
    void Forget(int client);
    // Stops listening and shuts down every connection but `keep`.
    void StopAllBut(int keep);
    bool Stopping();

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;      // guarded by mutex_
    std::set<int> open_;         // connected sockets, guarded by mutex_
    std::list<Worker> workers_;  // used by the serving thread alone
};

}  // namespace durvex
