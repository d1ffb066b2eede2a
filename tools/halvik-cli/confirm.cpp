/*
 * Asks a yes-or-no question on stderr and takes the answer from standard input.
 */
#include "confirm.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "interrupt.h"

namespace halvik_cli {

bool CanAsk() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

bool Confirm(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    // Read byte by byte, so nothing after the answer is taken from the shell.
    std::string answer;
    char c = 0;
    for (;;) {
        if (!WaitReadableUnlessInterrupted(STDIN_FILENO)) break;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || c == '\n' || answer.size() > 16) break;
        answer += c;
    }
    if (c != '\n') std::fprintf(stderr, "\n");
    // An answer without its newline, cut off by Ctrl-C, end of input or the length limit, is
    // dropped even if it reads "y" so far.
    if (Interrupted() || c != '\n') answer.clear();
    // Left set, the interrupt would make the next DriveCall return kCallCancelled at once.
    ClearInterrupt();
    return strcasecmp(answer.c_str(), "y") == 0 || strcasecmp(answer.c_str(), "yes") == 0;
}

}  // namespace halvik_cli
