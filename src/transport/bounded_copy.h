// The bounded copy every export uses to hand a text to the host.
#pragma once

#include <cstdint>

namespace halvik {

// Copies the text before source's first NUL (length L) into destination,
// which holds `count` characters: min(L, count) bytes, a NUL only when
// L < count. Returns L, or -1 when the text was cut. count <= 0 writes
// nothing. A null source counts as the empty text.
std::int32_t BoundedCopy(const char* source, char* destination, std::int32_t count);

}  // namespace halvik
