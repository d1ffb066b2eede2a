// A 64-bit number as decimal text for a failure's words, without printf
// (no locale may change how a number reads).
#pragma once

#include <charconv>
#include <cstdint>

namespace halvik {

class DecimalText {
public:
    explicit DecimalText(std::int64_t value) {
        *std::to_chars(digits_, digits_ + sizeof digits_ - 1, value).ptr = '\0';
    }
    const char* c_str() const { return digits_; }

private:
    char digits_[24] = {};
};

}  // namespace halvik
