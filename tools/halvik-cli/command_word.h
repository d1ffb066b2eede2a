// Finding the command in an argument list before the full parse, so that
// an unknown one is named as such.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace halvik_cli {

// Index of the first word that is no option and no option's value, or -1.
// valueOptions are the options that take the next word as their value
// ("--port" in "--port 7000"; "--port=7000" and "-r3" carry theirs).
int FindCommandWord(const std::vector<std::string>& args, const std::set<std::string>& valueOptions);

}  // namespace halvik_cli
