// Reference readers of reply fields, written from the field rules alone,
// against which the fuzz targets check what the library read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvik::fuzz {

// Optional leading '-', then digits up to a blank or the end; values
// outside 32 bits are refused. A lone '-' or an empty number reads as 0.
bool ReferenceDecimal(const std::string& text, std::int32_t* value);

// [sign] digits [. digits] [E|e [sign] digits], the whole text, where a
// point or an exponent needs a digit before it; a sign alone reads as
// zero, an empty text not at all. The value is the nearest double.
bool ReferenceReal(const std::string& text, double* value);

// `digits` upper-case hexadecimal digits as one 32-bit pattern.
bool ReferenceHex(const char* text, std::size_t digits, std::uint32_t* value);

// The field at *at: at most `limit` characters closed by ':'; *at moves
// past the ':'.
bool ReferenceColonField(const std::string& line, std::size_t* at, std::size_t limit, std::string* field);

}  // namespace halvik::fuzz
