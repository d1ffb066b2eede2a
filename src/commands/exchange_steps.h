// The steps of one exchange on the session's connection, shared by the
// command transaction and the raw exchange: the command out, then its
// reply in. Each step goes as far as the socket lets it without waiting;
// made again (phase kSending or kReceiving) it goes on where it stopped.
#pragma once

#include <initializer_list>
#include <string_view>

#include "commands/session.h"

namespace halvik::commands {

// Sends the command, its parts back to back, built on the first pass
// (phase kNone; later passes do not look at the parts). RC_OK once all of
// it is out (still kSending); RC_IN_PROGRESS; a failure, which has ended
// the exchange (FailExchange).
ResultCode SendCommand(Session& session, std::initializer_list<std::string_view> command);
// The wait for the reply begins (phase kReceiving). With look_first the
// first pass counts the bytes waiting before it waits.
void BeginReply(Session& session, bool look_first);
// RC_OK once the reply is in whole (phase kNone); RC_IN_PROGRESS; a
// failure, which has ended the exchange.
ResultCode ReceiveReply(Session& session);
// Ends the exchange under way with `result`: its frame released, no step
// under way. A command call of a session that fails after part of its
// command went out, and before its reply was taken whole, closes the
// connection ("; connection closed"), so that late bytes can never answer
// a later command; the raw exchange keeps it, the host runs the protocol.
ResultCode FailExchange(Session& session, ResultCode result);

}  // namespace halvik::commands
