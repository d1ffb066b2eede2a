// Numbers given on a command line, read from their text so that an error
// names the option and a range a person can read, never the bounds of a
// C++ type.
#pragma once

#include <climits>
#include <string>

namespace halvik_tools {

// A whole number in [low, high]. With high INT_MAX the range is only named
// by its lower end ("--count must be at least 1"). Returns "" and sets
// *value, or the error, e.g. "--port must be between 0 and 65535".
std::string ReadWhole(const std::string& name, const std::string& text, long long low, long long high,
                      long long* value);

// A finite real number from `low` (itself only when low_included) to `most`,
// e.g. seconds: "--timeout must be more than 0". Returns "" and sets
// *value, or the error.
std::string ReadReal(const std::string& name, const std::string& text, double low, bool low_included, double most,
                     double* value);

}  // namespace halvik_tools
