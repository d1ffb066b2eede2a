#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace halvik_cli {
namespace {

volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_second_ends = 0;
// The self-pipe: the handler writes a byte, ClearInterrupt reads them all.
int g_pipe[2] = {-1, -1};

void OnInterrupt(int) {
    if (g_interrupted && g_second_ends) {
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);
    }
    // The flag first: whoever sees the byte also sees the flag.
    g_interrupted = 1;
    const int saved = errno;
    const char byte = 'C';
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);  // full: a byte is there already
    errno = saved;
}

}  // namespace

void InstallInterruptHandler(bool second_ends) {
    g_second_ends = second_ends ? 1 : 0;
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns, so the prompt sees Ctrl-C
    ::sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

void ClearInterrupt() {
    g_interrupted = 0;
    char bytes[64];
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

int InterruptFd() { return g_pipe[0]; }

bool SleepUnlessInterrupted(double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!Interrupted()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return true;
        pollfd interrupt{InterruptFd(), POLLIN, 0};
        ::poll(&interrupt, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    }
    return false;
}

bool WaitReadableUnlessInterrupted(int fd) {
    // Ctrl-C stays blocked from the look at the flag until ppoll waits, so
    // that one coming in between breaks the wait instead of going unseen.
    sigset_t interrupt, before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &interrupt, &before);
    while (!Interrupted()) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::ppoll(&p, 1, nullptr, &before);
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return !Interrupted();
}

}  // namespace halvik_cli
