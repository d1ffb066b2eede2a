// The largest value a signed 32-bit number of the interface holds: counts,
// lengths and milliseconds handed across it.
#pragma once

#include <cstdint>
#include <limits>

namespace halvik {

inline constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// A 64-bit count brought into the interface's range; negatives stay.
constexpr std::int32_t ClampToInt32(std::int64_t value) {
    return value < kInt32Max ? static_cast<std::int32_t>(value) : kInt32Max;
}

}  // namespace halvik
