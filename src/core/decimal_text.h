// A number as decimal text, without printf: no locale may change how a
// number reads, in a command the library sends or in a failure's words.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvik {

// Room for the longest text, its terminator included ("-9223372036854775808").
inline constexpr std::size_t kDecimalTextSize = 21;

// Writes value in decimal, with a leading '-' when negative, and a NUL into
// out (at least kDecimalTextSize bytes); the number of characters before
// the NUL. The most negative value is handled without overflow.
inline std::int32_t FormatDecimal(std::int64_t value, char* out) {
    char* const end = std::to_chars(out, out + kDecimalTextSize - 1, value).ptr;
    *end = '\0';
    return static_cast<std::int32_t>(end - out);
}

class DecimalText {
public:
    explicit DecimalText(std::int64_t value) : length_(FormatDecimal(value, digits_)) {}
    const char* c_str() const { return digits_; }
    std::string_view view() const { return {digits_, static_cast<std::size_t>(length_)}; }

private:
    char digits_[kDecimalTextSize];
    std::int32_t length_;
};

}  // namespace halvik
