/*
 * Cuts a counted text to the host's limit and ends it with a NUL: length 5 with maximum 3 stores
 * three characters and returns 3.
 */
#include "commands/terminated_copy.h"

#include <cstring>

namespace halvik::commands {

std::int32_t TerminatedCopy(const char* text, std::int32_t length, char* destination,
                            std::int32_t maximum) {
    std::int32_t count = length < maximum ? length : maximum;
    if (count < 0) count = 0;
    if (count > 0) std::memcpy(destination, text, static_cast<std::size_t>(count));
    destination[count] = '\0';
    return count;
}

}  // namespace halvik::commands
