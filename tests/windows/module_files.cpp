/*
 * Builds a path from the running program's own, cutting after the last slash of either kind and
 * appending the name.
 */
#include "module_files.h"

#include <windows.h>

namespace halvik::testing {

std::string BesideTestProgram(const char* name) {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory(path, length);
    directory.erase(directory.find_last_of("\\/") + 1);
    return directory + name;
}

}  // namespace halvik::testing
