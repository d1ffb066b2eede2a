// What Tab offers in the shell.
#pragma once

#include <string>
#include <vector>

namespace halvik_cli {

// The words offered for the word that starts at `start` in `line`: the
// commands as the first word and after "help", the script steps after
// "script". Elsewhere *handled is false and file names are offered instead.
std::vector<std::string> CompletionsFor(const std::string& line, std::size_t start,
                                        const std::vector<std::string>& commands, bool* handled);

}  // namespace halvik_cli
