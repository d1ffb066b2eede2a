// A host text buffer pre-filled with a marker, so writes past a copy show.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace halvik::testing {

inline constexpr char kUntouched = '#';

struct HostBuffer {
    HostBuffer() { std::memset(bytes, kUntouched, sizeof bytes); }
    // The first `length` bytes (none when length is 0 or less).
    std::string Text(std::int32_t length) const {
        return std::string(bytes, length > 0 ? static_cast<std::size_t>(length) : 0);
    }
    bool UntouchedFrom(std::size_t offset) const {
        for (std::size_t i = offset; i < sizeof bytes; ++i) {
            if (bytes[i] != kUntouched) return false;
        }
        return true;
    }
    char bytes[64];
};

}  // namespace halvik::testing
