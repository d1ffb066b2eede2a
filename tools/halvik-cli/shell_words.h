// Splitting a shell line into words: blanks separate, quotes group,
// a backslash takes the next character as it is.
#pragma once

#include <string>
#include <vector>

namespace halvik_cli {

// On an unclosed quote, *error says so and the result is empty.
std::vector<std::string> SplitShellWords(const std::string& line, std::string* error);

}  // namespace halvik_cli
