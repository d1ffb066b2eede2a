// Ctrl-C: the running command stops instead of the process ending. The
// signal handler sets a flag and makes a descriptor readable, so that a
// wait on a socket can wait on Ctrl-C too.
#pragma once

namespace halvik_cli {

// With second_ends, a second Ctrl-C before the first was taken ends the
// process as usual (for one-shot commands stuck where no wait sees Ctrl-C,
// such as a host name being looked up).
void InstallInterruptHandler(bool second_ends);

// A Ctrl-C has come and not been cleared.
bool Interrupted();
void ClearInterrupt();

// Readable from a Ctrl-C until ClearInterrupt: for poll beside a socket.
int InterruptFd();

// Sleeps for `seconds`; false when Ctrl-C cut the sleep short.
bool SleepUnlessInterrupted(double seconds);

// Waits until `fd` can be read; false when a Ctrl-C came first, even one
// that came just before the wait began.
bool WaitReadableUnlessInterrupted(int fd);

}  // namespace halvik_cli
