// One-line messages on stderr, prefixed with the program name. Lines from
// different threads never mix.
#pragma once

#include <string>

namespace durvex {

void SetQuiet(bool quiet);
void LogLine(const std::string& text);

}  // namespace durvex
