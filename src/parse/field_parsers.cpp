// Decimal and hexadecimal field parsers.
#include "parse/field_parsers.h"

#include "parse/ascii.h"

namespace halvik::parse {
namespace {

constexpr std::uint32_t kPositiveLimit = 2147483647u;
constexpr std::uint32_t kNegativeLimit = 2147483648u;
constexpr std::int32_t kHexWidth = 8;

// 0-15 for '0'-'9' and 'A'-'F'; -1 for anything else (lower case included).
int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of text, but at most `limit`; reads no further than that.
std::int32_t LengthUpTo(const char* text, std::int32_t limit) {
    std::int32_t length = 0;
    while (length < limit && text[length] != '\0') ++length;
    return length;
}

// The first n characters as one 32-bit pattern.
bool ReadHex(const char* text, std::int32_t n, std::int32_t* value) {
    std::uint32_t bits = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return false;
        bits = (bits << 4) | static_cast<std::uint32_t>(digit);
    }
    *value = static_cast<std::int32_t>(bits);
    return true;
}

}  // namespace

bool ParseDecimal(const char* text, std::int32_t* value) {
    if (value == nullptr) return false;
    *value = 0;
    if (text == nullptr || *text == '\0') return false;
    const bool negative = *text == '-';
    const std::uint32_t limit = negative ? kNegativeLimit : kPositiveLimit;
    std::uint32_t magnitude = 0;
    for (const char* p = negative ? text + 1 : text; *p != '\0' && !IsBlank(*p); ++p) {
        if (!IsDigit(*p)) return false;
        const auto digit = static_cast<std::uint32_t>(*p - '0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    // Unsigned negation and the conversion are modular: -2147483648 included.
    *value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
    return true;
}

bool ParseHex(const char* text, std::int32_t* value) {
    if (value == nullptr) return false;
    *value = 0;
    if (text == nullptr) return false;
    return ReadHex(text, LengthUpTo(text, kHexWidth), value);
}

}  // namespace halvik::parse
