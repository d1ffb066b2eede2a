#include "commands/connect.h"

#include "commands/call_record.h"

namespace halvik::commands {

ResultCode Connect(Session& session, const char* host, std::int32_t port) {
    Call& call = session.call;
    transport::Connection& connection = session.connection;
    ResultCode result;
    if (call.phase() != Phase::kConnecting) {
        call.Enter(Phase::kConnecting, connection.tracer);
        result = connection.BeginOpen(host, port, session.rules.lookup, call.connect_and_send_timeout_us, call.waiting,
                                      session.failure);
    } else {
        result = connection.ContinueOpen(call.waiting, session.failure);
    }
    if (result != RC_IN_PROGRESS) call.Enter(Phase::kNone, connection.tracer);
    return result;
}

ResultCode FailConnect(Session& session, ResultCode result) {
    session.connection.Close();
    session.call.Enter(Phase::kNone, session.connection.tracer);
    return result;
}

bool Disconnect(Session& session) {
    Call& call = session.call;
    if (call.Running()) return false;
    call.Clear();
    call.Begin({CallId::kDisconnect}, 0, -1, 0);
    call.Enter(Phase::kClosing, session.connection.tracer);
    session.connection.Close();
    call.Clear();
    Record(session, RC_OK);
    return true;
}

}  // namespace halvik::commands
