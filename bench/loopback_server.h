// A deliberately thin server for the benchmarks: one loopback connection,
// one thread, and per request nothing but "read one frame, write the next
// prepared reply". Anything it did beyond that would be charged to both
// clients alike and blur the ratio between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class LoopbackServer {
public:
    // `frames` are whole replies (STX ... ETX), sent in turn and then again
    // from the first.
    explicit LoopbackServer(std::vector<std::string> frames);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool ok() const { return listener_ >= 0; }
    std::uint16_t port() const { return port_; }

private:
    void Serve();
    bool ReadOneFrame(int fd, char* buffer, std::size_t size);

    std::vector<std::string> frames_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connection_{-1};
    std::thread thread_;
};

}  // namespace bench
