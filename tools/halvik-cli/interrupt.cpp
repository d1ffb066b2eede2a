#include "interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

namespace halvik_cli {
namespace {

volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_secondEnds = 0;

void OnInterrupt(int) {
  if (g_interrupted && g_secondEnds) {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
  }
  g_interrupted = 1;
}

}  // namespace

void InstallInterruptHandler(bool secondEnds) {
  g_secondEnds = secondEnds ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns, so the prompt sees Ctrl-C
  ::sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

void ClearInterrupt() { g_interrupted = 0; }

bool SleepUnlessInterrupted(double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!Interrupted()) {
    const auto left = end - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::nanosleep(&wait, nullptr);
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
