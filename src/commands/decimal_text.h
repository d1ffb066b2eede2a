// Decimal text of a 32-bit number, without printf: host-facing tags are
// built from it, and the formatting must never depend on the locale.
#pragma once

#include <cstdint>

namespace halvik::commands {

// Longest text FormatDecimal writes, terminator included ("-2147483648").
inline constexpr std::int32_t kDecimalTextSize = 12;

// Writes value in decimal, with a leading '-' when negative, and a NUL into
// out (at least kDecimalTextSize bytes). Returns the number of characters
// before the NUL. INT32_MIN is handled without overflow.
std::int32_t FormatDecimal(std::int32_t value, char* out);

}  // namespace halvik::commands
