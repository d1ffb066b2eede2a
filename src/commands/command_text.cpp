/*
 * Measures a command argument, refusing one that contains byte 0x02 or 0x03 and leaving *length
 * untouched then.
 */
#include "commands/command_text.h"

#include <cstring>

namespace halvik::commands {

bool MeasureCommandArgument(const char* text, std::size_t* length) {
    const std::size_t plain = std::strcspn(text, "\x02\x03");
    if (text[plain] != '\0') return false;
    *length = plain;
    return true;
}

}  // namespace halvik::commands
