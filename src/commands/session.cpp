/*
 * Opens and closes the session's connection, with call.phase recording an unfinished open so that
 * repeated Connect calls continue one attempt.
 */
#include "commands/session.h"

namespace halvik::commands {

void Session::Release() {
    call.Clear();
    connection.Close();
    reply.Release();
    parsed.Release();
}

ResultCode Connect(Session& session, const char* host, std::int32_t port) {
    Call& call = session.call;
    ResultCode result;
    if (call.phase != Phase::kConnecting) {
        call.phase = Phase::kConnecting;
        result = session.connection.BeginOpen(host, port, session.rules.lookup, session.ConnectAndSendTimeoutUs(),
                                              call.waiting, session.failure);
    } else {
        // host and port are not used when continuing; the attempt already under way decides the
        // target.
        result = session.connection.ContinueOpen(call.waiting, session.failure);
    }
    if (result != RC_IN_PROGRESS) call.phase = Phase::kNone;
    return result;
}

bool Disconnect(Session& session) {
    // A running call blocks the disconnect and nothing is changed, whereas Release clears it
    // regardless.
    if (session.call.Running()) return false;
    session.call.Clear();
    session.connection.Close();
    return true;
}

}  // namespace halvik::commands
