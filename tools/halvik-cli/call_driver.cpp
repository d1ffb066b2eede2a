#include "call_driver.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

#include "interrupt.h"

namespace halvik_cli {
namespace {

short PollEvents(std::int32_t wants) {
    return static_cast<short>(((wants & HALVIK_WANT_READ) != 0 ? POLLIN : 0) |
                              ((wants & HALVIK_WANT_WRITE) != 0 ? POLLOUT : 0));
}

using Clock = std::chrono::steady_clock;

// The running command's deadline; none while no command runs under one.
std::optional<Clock::time_point> g_deadline;
// Whether a call limit is set on the session, to be lifted without a deadline.
bool g_limited = false;

// Gives the call that begins now what is left of the deadline; false when
// nothing is.
bool LimitToDeadline(halvik_session* s) {
    if (!g_deadline) {
        if (g_limited) halvik_Session_SetCallLimitMs(s, 0);
        g_limited = false;
        return true;
    }
    g_limited = true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*g_deadline - Clock::now()).count();
    if (left <= 0) return false;
    halvik_Session_SetCallLimitMs(s, static_cast<std::int32_t>(std::min<long long>(left, INT32_MAX)));
    return true;
}

}  // namespace

void StartDeadline(std::int32_t milliseconds) {
    g_deadline.reset();
    if (milliseconds > 0) g_deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
}

void EndDeadline() { g_deadline.reset(); }

bool DeadlinePassed() { return g_deadline && Clock::now() >= *g_deadline; }

std::int32_t DriveCall(halvik_session* s, const std::function<std::int32_t()>& call) {
    if (Interrupted()) return kCallCancelled;  // not begun: the connection stays
    if (!LimitToDeadline(s)) return RC_TIMEOUT;
    for (;;) {
        const std::int32_t rc = call();
        if (rc != HALVIK_RC_IN_PROGRESS) return rc;
        std::int32_t wants = 0;
        std::int32_t wait_ms = 0;
        halvik_Session_Wants(s, &wants, &wait_ms);
        // The socket may change while a connect tries one address after another.
        pollfd fds[2] = {{static_cast<int>(halvik_Session_Socket(s)), PollEvents(wants), 0},
                         {InterruptFd(), POLLIN, 0}};
        // A failed or broken wait only makes the call look again; the session
        // keeps its own deadlines.
        ::poll(fds, 2, wants == 0 ? 0 : wait_ms);
        if (Interrupted()) {
            halvik_Session_Disconnect(s);
            return kCallCancelled;
        }
    }
}

}  // namespace halvik_cli
