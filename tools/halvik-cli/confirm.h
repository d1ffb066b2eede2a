// Asking a person at the terminal before doing something that cannot be undone.
#pragma once

#include <string>

namespace halvik_cli {

// True when standard input and error are a terminal, so there is someone to ask.
bool CanAsk();

// Prints question and " [y/N] " on stderr and reads one line of the
// answer: true only for y or yes (any letter case). Ctrl-C or end of
// input mean no.
bool Confirm(const std::string& question);

}  // namespace halvik_cli
