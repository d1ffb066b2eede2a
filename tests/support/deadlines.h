// How long a test waits for a state before it gives up.
//
// Tests wait for states (a reply, a closed connection, a count reached),
// never for a fixed time; a deadline only ends a wait that would otherwise
// never end. Sanitizers, Wine and a machine with few busy cores make
// everything slower, so every deadline is multiplied by
// HALVIK_TEST_TIME_FACTOR (at least 1; 1 when unset), which the slow runs
// of scripts/test-all.sh raise.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace halvik::testing {

inline double TimeFactor() {
    static const double factor = [] {
        const char* text = std::getenv("HALVIK_TEST_TIME_FACTOR");
        if (text == nullptr) return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        return end != text && value > 1.0 && value < 1000.0 ? value : 1.0;
    }();
    return factor;
}

// `limit` on this machine.
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(static_cast<double>(limit.count()) * TimeFactor()));
}

// Whether `done()` holds within the scaled `limit`, looking every millisecond.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace halvik::testing
