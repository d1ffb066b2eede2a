// A loopback listener whose queue is full, so that it answers no further
// SYN: a connect to it goes on until its own time-out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "halvik_session.h"
#include "support/session_handle.h"
#include "support/test_sockets.h"

namespace halvik::testing {

class FullListener {
public:
    FullListener() : listener_(net::ListenLoopback(&port_, 0)) {
        EXPECT_NE(listener_, net::kInvalid);
        // Connects until the queue holds no more; each filler gives up soon.
        for (Session& filler : fillers_) {
            halvik_Session_SetTimeoutMs(filler, 100);
            halvik_Session_Connect(filler, "127.0.0.1", port_);
        }
    }
    ~FullListener() { net::Close(listener_); }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    net::Handle listener_;
    std::vector<Session> fillers_ = std::vector<Session>(4);
};

}  // namespace halvik::testing
