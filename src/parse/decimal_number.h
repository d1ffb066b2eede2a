// A decimal number held digit by digit, and its conversion to the nearest
// double. Used by ParseReal so that long digit runs and large exponents are
// read exactly instead of through wrapping integer arithmetic.
#pragma once

#include <cstdint>

namespace halvik::parse {

// Enough digits to decide the rounding of any double exactly.
inline constexpr std::int32_t kDecimalDigits = 800;
// Decimal exponents are clamped to this magnitude; far beyond any double.
inline constexpr std::int32_t kDecimalPointLimit = 1000000000;

// The value 0.d[0]d[1]...d[count-1] x 10^point; d[0] is not 0 unless
// count is 0 (the number zero); trailing zeros are allowed. Digits are the
// values 0 to 9.
struct DecimalNumber {
    std::uint8_t digits[kDecimalDigits];
    std::int32_t count = 0;
    std::int32_t point = 0;
    bool truncated = false;  // nonzero digits were dropped after the last
};

// The magnitude's nearest double, ties to even; infinity above the largest
// double, zero below the smallest. Rewrites the number.
double DecimalToDouble(DecimalNumber& number);

}  // namespace halvik::parse
