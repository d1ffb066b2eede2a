// Parsers for the decimal, real and hexadecimal fields of reply text.
// Each sets its out-value to zero first and answers whether the field
// reads; after a failure the value is still zero. A missing text or value fails (the
// library's callers never pass one; the parsers stand on their own).
// Plain ASCII comparisons; no locale; no leading blanks skipped.
#pragma once

#include <cstdint>

namespace halvik::parse {

// Optional leading '-', digits; ends at the end or at a space or tab.
// Values outside the signed 32-bit range fail.
bool ParseDecimal(const char* text, std::int32_t* value);
// [sign] digits [. digits] [E|e [sign] digits]; the whole text. The result
// is the nearest double whatever the digit count; magnitudes beyond the
// double range give infinity or zero. No point after the exponent letter.
bool ParseReal(const char* text, double* value);
// Up to the first 8 characters as upper-case hexadecimal (32-bit pattern).
bool ParseHex(const char* text, std::int32_t* value);

}  // namespace halvik::parse
