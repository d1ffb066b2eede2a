// A TCP relay on loopback that holds every byte for a fixed time in each
// direction before passing it on: a link with that one-way delay and no
// bandwidth limit of its own, to measure what round trips cost a client.
// It takes one client, connects it to the upstream port, and stops when
// either side has closed and its bytes are through, when it is destroyed,
// or once its lifetime has run out, so that nothing can hang on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace bench {

class DelayRelay {
public:
    DelayRelay(std::uint16_t upstream, std::chrono::nanoseconds one_way,
               std::chrono::seconds lifetime = std::chrono::seconds(120));
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    bool ok() const { return listener_ >= 0; }
    std::uint16_t port() const { return port_; }

private:
    void Run();
    void Pump(int from, int to) const;
    // Waits for `fd` to be readable until `until`; false once stopped or
    // out of time.
    bool WaitReadable(int fd, std::chrono::steady_clock::time_point until, bool* readable) const;

    const std::uint16_t upstream_;
    const std::chrono::nanoseconds one_way_;
    const std::chrono::steady_clock::time_point end_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    int stop_[2] = {-1, -1};  // a byte in the pipe stops every wait
    std::thread runner_;
};

}  // namespace bench
