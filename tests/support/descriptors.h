// Counting the process's open descriptors, to see that nothing leaks one.
#pragma once

#if defined(__linux__)
#include <dirent.h>
#endif

namespace halvik::testing {

// Open descriptors of this process; -1 where the platform cannot tell.
inline int OpenDescriptors() {
#if defined(__linux__)
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    int count = 0;
    while (readdir(directory) != nullptr) ++count;
    closedir(directory);
    return count;
#else
    return -1;
#endif
}

}  // namespace halvik::testing
