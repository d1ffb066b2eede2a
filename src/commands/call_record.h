// What a session tells its host about its calls: the last call's result
// and cause (halvik_Session_LastError), what the call in progress waits
// for (halvik_Session_Wants) and on which socket. Kept here alone: the
// call runner records each call's end, and calls that use no connection
// are recorded around them (RecordedCall).
#pragma once

#include <cstdint>

#include "commands/session.h"

namespace halvik::commands {

// A call has ended with `result`: its cause stays as recorded, and a
// failure nothing named gets the result code's own words.
void Record(Session& session, ResultCode result);
// The call in progress refuses another ("a call is already in progress
// on this session: GET STATUS"). From inside the running call its own
// cause must stay as it is, so only LastError's answer says so then.
ResultCode Refuse(Session& session);

// Runs run(session) for a call through a session's handle. With no call
// in progress the call's result is recorded; a call made while one is in
// progress leaves the record of that one alone (calls that use the
// connection record their own refusal).
template <typename Run>
ResultCode RecordedCall(Session& session, Run run) {
    const bool idle = !session.call.InProgress();
    if (idle) session.failure.Clear();
    const ResultCode result = run(session);
    if (idle && !session.call.InProgress()) Record(session, result);
    return result;
}

// halvik_Session_LastError's answer: a call in progress is described
// where it is ("in progress: GET STATUS, waiting to read").
ResultCode LastError(const Session& session, std::int32_t* os_error, char* buffer, std::int32_t count,
                     std::int32_t* length);
// halvik_Session_Wants's answer: events 0 and -1 unless a call is
// suspended.
void Wants(const Session& session, std::int32_t* events, std::int32_t* timeout_ms);
// The socket to wait on; kNoSocket when there is none.
platform::SocketHandle SocketOf(const Session& session);

}  // namespace halvik::commands
