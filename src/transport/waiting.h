// What a step that cannot go on without waiting waits for, and how the
// last wait for it ended. One step function serves both modes: a call that
// blocks waits here itself and says how the wait ended; a non-blocking
// call hands the wait to the host and learns nothing of it.
#pragma once

#include <cstdint>

#include "platform/socket_api.h"

namespace halvik::transport {

// A deadline that never comes.
inline constexpr std::int64_t kNever = INT64_MAX;

// Whole milliseconds from now_us until deadline_us, rounded up so that a
// wait never ends before it; 0 once it has passed.
constexpr std::int64_t MillisecondsUntil(std::int64_t deadline_us, std::int64_t now_us) {
    return deadline_us <= now_us ? 0 : (deadline_us - now_us + 999) / 1000;
}

enum class Woken : std::uint8_t {
    kFresh,     // the step itself just got on: nothing to check
    kNotYet,    // nothing can have come yet: wait before looking
    kUnknown,   // the host may or may not have waited: check readiness
    kReady,     // the library's wait said the socket is ready
    kTimedOut,  // the library's wait ran all the way to the deadline
    kFailed,    // the library's wait failed; `error` holds why
};

struct Waiting {
    int events = 0;  // platform::kReadable and/or kWritable; 0 for none
    platform::WaitStyle style = platform::WaitStyle::kPlain;
    bool armed = false;  // the deadline belongs to the wait under way
    Woken woken = Woken::kFresh;
    int error = 0;
    std::int64_t deadline_us = kNever;

    // A new wait begins `timeout_us` from now (below 0: without a limit);
    // a wait already armed keeps its deadline.
    void Arm(std::int64_t timeout_us);
    // The step got on: the next wait is a new one.
    void Progressed() {
        armed = false;
        woken = Woken::kFresh;
    }
    // The deadline has passed on the platform's clock.
    bool Expired() const;
};

}  // namespace halvik::transport
