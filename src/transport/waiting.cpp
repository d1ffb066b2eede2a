/*
 * Holds one deadline across repeated steps of the same wait.
 */
#include "transport/waiting.h"

namespace halvik::transport {

void Waiting::Arm(std::int64_t timeout_us) {
    if (armed) return;
    armed = true;
    // Only a negative timeout means no limit; 0 expires at once.
    deadline_us = timeout_us < 0 ? kNever : platform::Sockets().now_us() + timeout_us;
}

bool Waiting::Expired() const { return armed && deadline_us != kNever && platform::Sockets().now_us() >= deadline_us; }

}  // namespace halvik::transport
