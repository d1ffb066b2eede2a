// A call's result code and values as one text, so that two runs of a
// workload compare call by call: "0 1 3", "0 4 -8388608", "12 boot".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace halvik::testing {

inline std::string Values(std::int32_t rc, std::initializer_list<long long> values = {}) {
    std::string text = std::to_string(rc);
    for (const long long value : values) text += " " + std::to_string(value);
    return text;
}

// " " and the first `length` characters; nothing when length is 0 or less.
inline std::string Text(const char* buffer, std::int32_t length) {
    return length > 0 ? " " + std::string(buffer, static_cast<std::size_t>(length)) : "";
}

}  // namespace halvik::testing
