// The copy that hands event field names and values to the host: at most
// `maximum` characters and then always a NUL, so the buffer holds
// maximum + 1 bytes. A count equal to the maximum is the only sign of a cut.
#pragma once

#include <cstdint>

namespace halvik::commands {

// Copies text[0..length) cut to `maximum` characters (none when maximum is
// 0 or less), writes a NUL after them and returns the number copied.
std::int32_t TerminatedCopy(const char* text, std::int32_t length, char* destination,
                            std::int32_t maximum);

}  // namespace halvik::commands
