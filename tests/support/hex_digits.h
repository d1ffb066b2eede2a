// The rule by which the block decoder reads each sample's digits, written
// plainly as the reference its fast decoder is held to: ParseHex over the
// first min(n, length, 8) characters of text. n <= 0 reads nothing and
// succeeds with 0; a missing text or value fails.
#pragma once

#include <cstdint>

#include "parse/field_parsers.h"

namespace halvik::testing {

inline int ParseHexN(const char* text, std::int32_t n, std::int32_t* value) {
    if (value == nullptr) return 0;
    *value = 0;
    if (n <= 0) return 1;
    if (text == nullptr) return 0;
    char digits[9] = {};
    for (std::int32_t i = 0; i < n && i < 8 && text[i] != '\0'; ++i) digits[i] = text[i];
    return parse::ParseHex(digits, value);
}

}  // namespace halvik::testing
