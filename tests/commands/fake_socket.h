// One scripted socket behind the platform seam, for the tests that drive
// the call core directly: what the peer has sent, how much a send takes,
// what each wait answers, and a clock that only a wait moves on (by the
// time the wait was to take, when it runs out).
//
//   FakeSocket fake;                     // installs itself for its life
//   fake.inbound = Frame("OK RESET");    // waiting to be received
//   fake.waits = {WaitResult::kReady};   // the next waits' answers
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/socket_api.h"

namespace halvik::testing {

class FakeSocket {
public:
    struct Wait {
        int events;
        std::int32_t milliseconds;
    };

    FakeSocket() {
        g_fake = this;
        platform::SetSocketOps(&kOps);
    }
    ~FakeSocket() {
        platform::SetSocketOps(nullptr);
        g_fake = nullptr;
    }
    FakeSocket(const FakeSocket&) = delete;
    FakeSocket& operator=(const FakeSocket&) = delete;

    std::string inbound;       // sent by the peer, not yet received
    bool peer_closed = false;  // after `inbound` the peer has closed
    std::string sent;          // every byte the library sent
    // Bytes the next sends take, then each send from then on; 0: would
    // block; below 0: fails.
    std::deque<std::int32_t> sends;
    std::int32_t send_room = 1 << 20;
    // Answers of the next waits that wait (a look, with 0 ms, tells what
    // is there); once used up, waits answer kReady.
    std::deque<platform::WaitResult> waits;
    std::vector<Wait> waited;  // the waits that waited, in order
    int counts = 0;            // bytes_waiting calls
    int error = 0;             // what last_error gives
    std::int64_t now_us = 1000000;
    bool open = false;

private:
    static inline FakeSocket* g_fake = nullptr;

    static platform::SocketHandle Create(int) {
        g_fake->open = true;
        return 5;
    }
    static int Resolve(const char*, platform::Lookup, platform::Address* addresses, int) {
        addresses[0] = platform::Address{platform::kIPv4, {127, 0, 0, 1}};
        return 1;
    }
    static platform::ConnectResult Connect(platform::SocketHandle, const platform::Address&, std::uint16_t) {
        return platform::ConnectResult::kConnected;
    }
    static platform::ConnectResult ConnectState(platform::SocketHandle) { return platform::ConnectResult::kConnected; }
    static std::int32_t Send(platform::SocketHandle, const char* data, std::int32_t length) {
        std::int32_t room = g_fake->send_room;
        if (!g_fake->sends.empty()) {
            room = g_fake->sends.front();
            g_fake->sends.pop_front();
        }
        if (room < 0) return -1;
        if (room == 0) return platform::kWouldBlock;
        const std::int32_t taken = length < room ? length : room;
        g_fake->sent.append(data, static_cast<std::size_t>(taken));
        return taken;
    }
    static platform::WaitResult WaitOp(platform::SocketHandle, int events, std::int32_t milliseconds,
                                       platform::WaitStyle) {
        if (milliseconds == 0) {
            const bool readable = !g_fake->inbound.empty() || g_fake->peer_closed;
            return readable ? platform::WaitResult::kReady : platform::WaitResult::kTimeout;
        }
        g_fake->waited.push_back({events, milliseconds});
        if (g_fake->waits.empty()) return platform::WaitResult::kReady;
        const platform::WaitResult result = g_fake->waits.front();
        g_fake->waits.pop_front();
        if (result == platform::WaitResult::kTimeout && milliseconds > 0) {
            g_fake->now_us += std::int64_t{milliseconds} * 1000;
        }
        return result;
    }
    static std::int32_t BytesWaiting(platform::SocketHandle) {
        ++g_fake->counts;
        return static_cast<std::int32_t>(g_fake->inbound.size());
    }
    static std::int32_t Receive(platform::SocketHandle, char* data, std::int32_t length) {
        if (g_fake->inbound.empty()) return g_fake->peer_closed ? 0 : platform::kWouldBlock;
        const auto taken = static_cast<std::size_t>(length) < g_fake->inbound.size() ? static_cast<std::size_t>(length)
                                                                                     : g_fake->inbound.size();
        g_fake->inbound.copy(data, taken);
        g_fake->inbound.erase(0, taken);
        return static_cast<std::int32_t>(taken);
    }
    static void Close(platform::SocketHandle) { g_fake->open = false; }
    static int LastError() { return g_fake->error; }
    static std::int64_t Now() { return g_fake->now_us; }
    static bool Start() { return true; }
    static void Stop() {}

    static constexpr platform::SocketOps kOps = {
        Start, Stop, Create, Resolve, Connect, ConnectState, Send, WaitOp, BytesWaiting, Receive, Close, LastError, Now,
    };
};

}  // namespace halvik::testing
