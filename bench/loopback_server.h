// A deliberately thin server for the benchmarks: loopback connections, a
// thread for each, and per request nothing but "read a frame, write the
// next prepared reply" (several of each when the client pipelines). Anything it did beyond that would be charged to
// both clients alike and blur the ratio between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class LoopbackServer {
public:
    // `frames` are whole replies (STX ... ETX), sent in turn on each
    // connection and then again from the first. It takes `connections`
    // clients, each served on a thread of its own with its own turn.
    explicit LoopbackServer(std::vector<std::string> frames, int connections = 1);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool ok() const { return listener_ >= 0; }
    std::uint16_t port() const { return port_; }

private:
    void AcceptAll(int connections);
    void Serve(int fd);
    int ReadFrames(int fd, char* buffer, std::size_t size);

    std::vector<std::string> frames_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> connections_;      // guarded by mutex_
    std::vector<std::thread> servers_;  // guarded by mutex_
    std::thread acceptor_;
};

}  // namespace bench
