/*
 * Copies text into a host buffer by two rules: BoundedCopy reports a cut as -1 and writes no NUL
 * when the text fills the room, while TerminatedCopy ends with a NUL in every case.
 */
#include "core/bounded_copy.h"

#include <cstring>

namespace halvik {

std::int32_t BoundedCopy(const char* source, char* destination, std::int32_t count) {
    if (source == nullptr) source = "";
    const std::size_t room = count > 0 ? static_cast<std::size_t>(count) : 0;
    // Never look further than one byte past the room: the source may be long.
    const void* nul = std::memchr(source, '\0', room + 1);
    // With room 4, "abc" returns 3 and gets a NUL, "abcd" returns 4 without one, and "abcde"
    // counts as length 5, stores "abcd" and returns -1.
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - source) : room + 1;
    if (room == 0) return length == 0 ? 0 : -1;
    if (length < room) {
        std::memcpy(destination, source, length);
        destination[length] = '\0';
        return static_cast<std::int32_t>(length);
    }
    std::memcpy(destination, source, room);
    return length == room ? static_cast<std::int32_t>(room) : -1;
}

std::int32_t TerminatedCopy(const char* text, std::int32_t length, char* destination, std::int32_t maximum) {
    std::int32_t count = length < maximum ? length : maximum;
    if (count < 0) count = 0;
    if (count > 0) std::memcpy(destination, text, static_cast<std::size_t>(count));
    destination[count] = '\0';
    return count;
}

}  // namespace halvik
