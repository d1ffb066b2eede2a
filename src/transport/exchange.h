// The two halves of one exchange on a connection: a command sent in one
// frame, and the framed reply read into a FrameReader.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/failure.h"
#include "core/result_codes.h"
#include "transport/connection.h"
#include "transport/frame_reader.h"

namespace halvik::transport {

// Sends STX, the parts back to back, ETX: the one place a frame is built.
// Checks in this order: STX or ETX in a part (RC_ILLEGAL_CHARACTER, nothing
// sent), no connection (RC_NOT_CONNECTED), the frame's length
// (RC_BAD_PARAMETER), its allocation (RC_OUT_OF_MEMORY), then each send
// (RC_SOCKET_ERROR; still connected, part of the frame may be out). The
// frame is released before it returns.
ResultCode SendCommand(Connection& connection, std::initializer_list<std::string_view> parts,
                       Failure& failure);

// Forgets the reader's last reply, then waits for one complete frame,
// each pause at most `timeout_ms`. RC_OK; RC_NOT_CONNECTED; RC_TIMEOUT and
// RC_SOCKET_ERROR from the wait or the byte count (still connected);
// RC_SOCKET_ERROR when the server closed the connection or a receive
// failed (now closed); RC_RESPONSE_TOO_LARGE and RC_OUT_OF_MEMORY (the
// waiting bytes stay unread, still connected).
ResultCode ReceiveReply(Connection& connection, FrameReader& reader, std::int64_t timeout_ms,
                        Failure& failure);

}  // namespace halvik::transport
