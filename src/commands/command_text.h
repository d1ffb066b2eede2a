// Host text that becomes part of a command frame.
#pragma once

#include <cstddef>

namespace halvik::commands {

// Stores the length of text (up to its NUL) and returns true, or returns
// false when the text holds STX or ETX: such a byte would end the frame
// early and let the rest of the text pass for a second command.
bool MeasureCommandArgument(const char* text, std::size_t* length);

}  // namespace halvik::commands
