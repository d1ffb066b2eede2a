// The two ways a text reaches a host buffer.
#pragma once

#include <cstdint>

namespace halvik {

// The bounded copy every export uses: copies the text before source's
// first NUL (length L) into destination, which holds `count` characters:
// min(L, count) bytes, a NUL only when L < count. Returns L, or -1 when the
// text was cut. count <= 0 writes nothing. A null source counts as the
// empty text.
std::int32_t BoundedCopy(const char* source, char* destination, std::int32_t count);

// The terminated copy of event field names and values: text[0..length) cut
// to `maximum` characters (none when maximum is 0 or less), then always a
// NUL, so destination holds maximum + 1 bytes. Returns the number copied;
// a count equal to the maximum is the only sign of a cut.
std::int32_t TerminatedCopy(const char* text, std::int32_t length, char* destination, std::int32_t maximum);

}  // namespace halvik
