#include "call_driver.h"

#include <poll.h>

#include "interrupt.h"

namespace halvik_cli {
namespace {

short PollEvents(std::int32_t wants) {
    return static_cast<short>(((wants & HALVIK_WANT_READ) != 0 ? POLLIN : 0) |
                              ((wants & HALVIK_WANT_WRITE) != 0 ? POLLOUT : 0));
}

}  // namespace

std::int32_t DriveCall(halvik_session* s, const std::function<std::int32_t()>& call) {
    if (Interrupted()) return kCallCancelled;  // not begun: the connection stays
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
