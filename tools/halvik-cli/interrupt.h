// Ctrl-C: the running command stops at its next step instead of the
// process ending.
#pragma once

namespace halvik_cli {

// With secondEnds, a second Ctrl-C before the first was taken ends the
// process as usual (for one-shot commands stuck in a long wait).
void InstallInterruptHandler(bool secondEnds);

// A Ctrl-C has come and not been cleared.
bool Interrupted();
void ClearInterrupt();

// Sleeps for `seconds`; false when Ctrl-C cut the sleep short.
bool SleepUnlessInterrupted(double seconds);

// Waits until `fd` can be read; false when a Ctrl-C came first, even one
// that came just before the wait began.
bool WaitReadableUnlessInterrupted(int fd);

}  // namespace halvik_cli
