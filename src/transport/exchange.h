// The two halves of one exchange on a connection: a command sent in one
// frame, and the framed reply read into a FrameReader. Each half is driven
// in steps that never wait: a step goes as far as the socket lets it and
// then says what it waits for (RC_IN_PROGRESS and the Waiting). Made
// again, a step runs the same checks whoever waited and however the wait
// ended: it tries the bytes, then its deadline.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/failure.h"
#include "core/result_codes.h"
#include "transport/connection.h"
#include "transport/frame_reader.h"
#include "transport/waiting.h"

namespace halvik::transport {

// A command frame on its way out: allocated whole when the command is
// built, released once sent or failed.
class OutgoingFrame {
public:
    constexpr OutgoingFrame() = default;
    ~OutgoingFrame() { Release(); }
    OutgoingFrame(const OutgoingFrame&) = delete;
    OutgoingFrame& operator=(const OutgoingFrame&) = delete;

    bool Pending() const { return bytes_ != nullptr; }
    // Some of it went out: the server may have seen part of a command.
    bool Started() const { return sent_ > 0; }
    void Release();

private:
    friend ResultCode BuildFrame(const Connection&, std::initializer_list<std::string_view>, OutgoingFrame&, Failure&);
    friend ResultCode SendStep(Connection&, OutgoingFrame&, std::int64_t, Waiting&, Failure&);

    char* bytes_ = nullptr;
    std::int32_t length_ = 0;
    std::int32_t sent_ = 0;
};

// STX, the parts back to back, ETX: the one place a frame is built.
// Checks in this order: STX or ETX in a part (RC_ILLEGAL_CHARACTER), no
// connection (RC_NOT_CONNECTED), the frame's length (RC_BAD_PARAMETER),
// its allocation (RC_OUT_OF_MEMORY).
ResultCode BuildFrame(const Connection& connection, std::initializer_list<std::string_view> parts, OutgoingFrame& frame,
                      Failure& failure);

// Sends what is left of the frame. RC_OK once all of it is out (released);
// RC_IN_PROGRESS waiting to write (a failure of that wait: "cannot send to
// the server"); RC_SOCKET_ERROR when a send failed (still connected; part
// of the frame may be out) or when the server took no bytes within
// timeout_us (below 0: no limit), which closes the connection.
ResultCode SendStep(Connection& connection, OutgoingFrame& frame, std::int64_t timeout_us, Waiting& waiting,
                    Failure& failure);

// Starts waiting for a reply: the reader's last reply is forgotten. Unless
// look_first, the first step waits before it looks for bytes (a reply
// cannot be there the moment its command went out).
void BeginReceive(FrameReader& reader, Waiting& waiting, bool look_first);

// Takes what has come of the reply, each pause at most timeout_us: counts
// the bytes waiting and takes them; with none, past the deadline it times
// out, and before it a look without waiting tells nothing yet from a
// server that closed the connection. RC_OK once
// the frame is complete; RC_IN_PROGRESS waiting to read (a failure of that
// wait: "cannot wait for the reply"); RC_NOT_CONNECTED; RC_TIMEOUT, and
// RC_SOCKET_ERROR from the look or the byte count (still connected);
// RC_SOCKET_ERROR when the server closed the connection or a receive
// failed (now closed); RC_RESPONSE_TOO_LARGE and RC_OUT_OF_MEMORY (the
// waiting bytes stay unread, still connected).
ResultCode ReceiveStep(Connection& connection, FrameReader& reader, std::int64_t timeout_us, Waiting& waiting,
                       Failure& failure);

// Bytes waiting before a command is sent answer no command of it: they
// are received and dropped, each piece traced as HALVIK_TRACE_PARTIAL, and
// added to *discarded. RC_OK; RC_SOCKET_ERROR when the count fails (still
// connected), or when the receive fails or finds the server gone (closed).
ResultCode DiscardWaiting(Connection& connection, std::int32_t* discarded, Failure& failure);

}  // namespace halvik::transport
