// What a step that cannot go on without waiting waits for. A step says so
// and returns; the one who waits (the call runner in blocking mode, the
// host otherwise) never tells the step how the wait ended. Made again, a
// step looks at the socket itself: it counts or tries the bytes, then
// asks whether its deadline has passed. So one step serves both modes.
#pragma once

#include <cstdint>

#include "core/failure.h"
#include "platform/socket_api.h"

namespace halvik::transport {

// A deadline that never comes.
inline constexpr std::int64_t kNever = INT64_MAX;

// Whole milliseconds from now_us until deadline_us, rounded up so that a
// wait never ends before it; 0 once it has passed.
constexpr std::int64_t MillisecondsUntil(std::int64_t deadline_us, std::int64_t now_us) {
    return deadline_us <= now_us ? 0 : (deadline_us - now_us + 999) / 1000;
}

struct Waiting {
    int events = 0;  // platform::kReadable and/or kWritable; 0 for none
    platform::WaitStyle style = platform::WaitStyle::kPlain;
    bool armed = false;  // the deadline belongs to the wait under way
    // The step's next pass waits before it looks: a reply cannot be there
    // the moment its command went out.
    bool wait_first = false;
    std::int64_t deadline_us = kNever;
    // What a failed wait means for the call: the step it fails, and the
    // words that go before the platform's reason ("cannot send to the
    // server"). Valid as long as the step's owner.
    FailureStep failed_step = FailureStep::kWait;
    const char* failed_what = "";

    // A new wait begins `timeout_us` from now (below 0: without a limit);
    // a wait already armed keeps its deadline.
    void Arm(std::int64_t timeout_us);
    // What the step waits for, and what a failure of that wait means.
    void Await(int wanted, platform::WaitStyle how, FailureStep step, const char* what) {
        events = wanted;
        style = how;
        failed_step = step;
        failed_what = what;
    }
    // The step got on: the next wait is a new one.
    void Progressed() { armed = false; }
    // The deadline has passed on the platform's clock.
    bool Expired() const;
};

}  // namespace halvik::transport
