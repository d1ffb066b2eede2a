// Paths of the files built beside the test program: halvik.dll and the
// C host.
#pragma once

#include <string>

namespace halvik::testing {

// `name` in the directory of the running test program.
std::string BesideTestProgram(const char* name);

}  // namespace halvik::testing
