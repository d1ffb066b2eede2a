#include "transport/exchange.h"

#include <cstring>

#include "core/allocator.h"
#include "core/decimal_text.h"
#include "core/limits.h"
#include "platform/socket_api.h"
#include "transport/os_failure.h"

namespace halvik::transport {
namespace {

// Frame lengths and send offsets are kept as std::int32_t, which sets this bound.
constexpr std::size_t kLongestFrame = kInt32Max;

constexpr const char* kCannotSend = "cannot send to the server";
constexpr const char* kCannotWaitForReply = "cannot wait for the reply";
constexpr const char* kCannotCount = "cannot count the reply bytes waiting";
constexpr const char* kCannotReceive = "cannot receive from the server";

ResultCode NotConnected(Failure& failure) {
    failure.Set(FailureStep::kNotConnected, 0, "not connected");
    return RC_NOT_CONNECTED;
}

// STX or ETX would end the frame early and let host text start another.
bool HasFrameByte(std::string_view part) {
    return part.find(kStx) != std::string_view::npos || part.find(kEtx) != std::string_view::npos;
}

// What has come of a reply that will not be completed: the case people
// debug.
void TracePartial(const Connection& connection, const FrameReader& reader) {
    connection.tracer.Bytes(HALVIK_TRACE_PARTIAL, reader.Held(), reader.ByteCount());
}

// The frame as it came, ETX included; the reader holds a NUL in its place.
// Kept apart so that the copy's stack is only taken while tracing.
[[gnu::noinline]] void TraceFrameCopy(const Connection& connection, const FrameReader& reader) {
    char frame[kResponseLimit];
    // Payload plus STX and ETX. For two junk bytes, STX, HELLO and ETX, the offset is 2 and the
    // length 7: six bytes are copied from the STX on, and the ETX goes to index 6. The reader
    // never holds more than kResponseLimit bytes, so the frame fits the array. Call this only for
    // a complete reply.
    const std::int32_t length = reader.PayloadLength() + 2;
    std::memcpy(frame, reader.Held() + reader.FrameOffset(), static_cast<std::size_t>(length - 1));
    frame[length - 1] = kEtx;
    connection.tracer.Bytes(HALVIK_TRACE_RECEIVED, frame, length);
}

void TraceFrame(const Connection& connection, const FrameReader& reader) {
    if (connection.tracer.On()) TraceFrameCopy(connection, reader);
}

ResultCode PeerClosed(Connection& connection, Failure& failure) {
    failure.Set(FailureStep::kPeerClosed, 0, "server closed the connection");
    connection.Close(failure.text);
    return RC_SOCKET_ERROR;
}

ResultCode PeerClosed(Connection& connection, const FrameReader& reader, Failure& failure) {
    TracePartial(connection, reader);
    return PeerClosed(connection, failure);
}

ResultCode ReceiveFailed(Connection& connection, Failure& failure) {
    RecordOsFailure(failure, FailureStep::kReceive, kCannotReceive);
    connection.Close(failure.text);
    return RC_SOCKET_ERROR;
}

// Room for `arrived` more bytes of the exchange.
ResultCode Reserve(const Connection& connection, FrameReader& reader, std::int32_t arrived, char** room,
                   Failure& failure) {
    const std::int32_t held = reader.ByteCount();
    if (!reader.Fits(arrived)) TracePartial(connection, reader);
    const ResultCode reserved = reader.Reserve(arrived, room);
    if (reserved == RC_RESPONSE_TOO_LARGE) {
        failure.Set(FailureStep::kTooLarge, 0, "reply larger than %d bytes", static_cast<int>(kResponseLimit));
    } else if (reserved == RC_OUT_OF_MEMORY) {
        failure.Set(FailureStep::kOutOfMemory, 0, "out of memory for a reply of %d bytes", held + arrived);
    }
    return reserved;
}

// Takes exactly the `count` bytes counted as waiting; the connection is
// closed when they cannot be had.
ResultCode TakeWaiting(Connection& connection, FrameReader& reader, std::int32_t count, Failure& failure) {
    char* room = nullptr;
    const ResultCode reserved = Reserve(connection, reader, count, &room, failure);
    if (reserved != RC_OK) return reserved;
    const platform::SocketOps& sockets = platform::Sockets();
    for (std::int32_t got = 0; got < count;) {
        const std::int32_t n = sockets.receive(connection.Handle(), room + got, count - got);
        if (n == 0) return PeerClosed(connection, reader, failure);
        if (n < 0) {
            // Recorded first: the trace hook may change the error number.
            RecordOsFailure(failure, FailureStep::kReceive, kCannotReceive);
            TracePartial(connection, reader);
            connection.Close(failure.text);
            return RC_SOCKET_ERROR;
        }
        got += n;
    }
    reader.Take(count);
    return RC_OK;
}

ResultCode CountWaiting(const Connection& connection, std::int32_t* count, Failure& failure) {
    *count = platform::Sockets().bytes_waiting(connection.Handle());
    if (*count >= 0) return RC_OK;
    RecordOsFailure(failure, FailureStep::kWait, kCannotCount);
    return RC_SOCKET_ERROR;
}

// Nothing is waiting: a look without waiting tells a socket with nothing
// yet (RC_IN_PROGRESS) from one that is readable (RC_OK), which, with
// nothing to read once counted again, the server has closed or reset.
ResultCode LookWithoutWaiting(const Connection& connection, Failure& failure) {
    const platform::WaitResult now =
        platform::Sockets().wait(connection.Handle(), platform::kReadable, 0, platform::WaitStyle::kPlain);
    if (now == platform::WaitResult::kReady) return RC_OK;
    if (now == platform::WaitResult::kTimeout) return RC_IN_PROGRESS;
    RecordOsFailure(failure, FailureStep::kWait, kCannotWaitForReply);
    return RC_SOCKET_ERROR;
}

ResultCode RecordReplyTimeout(const Connection& connection, const FrameReader& reader, std::int64_t timeout_us,
                              Failure& failure) {
    TracePartial(connection, reader);
    // Whole milliseconds, rounded down: 2500 us reads as 2 ms. The connection is left open, so the
    // caller decides what to do with it.
    failure.Set(FailureStep::kWait, 0, "no reply byte within %s ms", DecimalText(timeout_us / 1000).c_str());
    connection.tracer.Event(HALVIK_TRACE_TIMEOUT, failure.text);
    return RC_TIMEOUT;
}

// The server stopped taking bytes: what it has of the command is useless.
ResultCode RecordSendTimeout(Connection& connection, std::int64_t timeout_us, Failure& failure) {
    failure.Set(FailureStep::kSend, platform::TimedOutError(), "server took no bytes within %s ms; connection closed",
                DecimalText(timeout_us / 1000).c_str());
    connection.tracer.Event(HALVIK_TRACE_TIMEOUT, failure.text);
    connection.Close(failure.text);
    return RC_SOCKET_ERROR;
}

}  // namespace

// Leaves the frame empty, so the destructor or a second call finds a null pointer, which
// mem::Release ignores.
void OutgoingFrame::Release() {
    mem::Release(bytes_);
    bytes_ = nullptr;
    length_ = 0;
    sent_ = 0;
}

ResultCode BuildFrame(const Connection& connection, std::initializer_list<std::string_view> parts, OutgoingFrame& frame,
                      Failure& failure) {
    frame.Release();
    std::size_t length = 0;
    for (const std::string_view part : parts) {
        if (HasFrameByte(part)) {
            failure.Set(FailureStep::kArgument, 0, "command text holds STX or ETX");
            return RC_ILLEGAL_CHARACTER;
        }
        length += part.size();
    }
    if (!connection.IsOpen()) return NotConnected(failure);
    // Only halvik_SendCmd could pass a text this long: 2 GB and more.
    if (length > kLongestFrame - 2) {
        failure.Set(FailureStep::kArgument, 0, "command text too long");
        return RC_BAD_PARAMETER;
    }
    const auto frame_length = static_cast<std::int32_t>(length + 2);
    auto* bytes = static_cast<char*>(mem::Allocate(static_cast<std::size_t>(frame_length)));
    if (bytes == nullptr) {
        failure.Set(FailureStep::kOutOfMemory, 0, "out of memory for a command of %d bytes",
                    static_cast<int>(frame_length));
        return RC_OUT_OF_MEMORY;
    }
    char* write = bytes;
    *write++ = kStx;
    for (const std::string_view part : parts) {
        if (!part.empty()) std::memcpy(write, part.data(), part.size());
        write += part.size();
    }
    *write = kEtx;
    frame.bytes_ = bytes;
    frame.length_ = frame_length;
    return RC_OK;
}

ResultCode SendStep(Connection& connection, OutgoingFrame& frame, std::int64_t timeout_us, Waiting& waiting,
                    Failure& failure) {
    const platform::SocketOps& sockets = platform::Sockets();
    for (;;) {
        const std::int32_t sent =
            sockets.send(connection.Handle(), frame.bytes_ + frame.sent_, frame.length_ - frame.sent_);
        if (sent > 0) {
            frame.sent_ += sent;
            waiting.Progressed();
            if (frame.sent_ < frame.length_) continue;
            connection.tracer.Bytes(HALVIK_TRACE_SENT, frame.bytes_, frame.length_);
            frame.Release();
            return RC_OK;
        }
        if (sent != platform::kWouldBlock) {
            RecordOsFailure(failure, FailureStep::kSend, kCannotSend);
            return RC_SOCKET_ERROR;
        }
        waiting.Await(platform::kWritable, platform::WaitStyle::kPaintPump, FailureStep::kSend, kCannotSend);
        waiting.Arm(timeout_us);
        if (!waiting.Expired()) return RC_IN_PROGRESS;
        return RecordSendTimeout(connection, timeout_us, failure);
    }
}

void BeginReceive(FrameReader& reader, Waiting& waiting, bool look_first) {
    reader.Forget();
    waiting.Progressed();
    waiting.wait_first = !look_first;
}

ResultCode ReceiveStep(Connection& connection, FrameReader& reader, std::int64_t timeout_us, Waiting& waiting,
                       Failure& failure) {
    if (!connection.IsOpen()) return NotConnected(failure);
    // Nothing waiting right after bytes were taken is nothing yet; else,
    // in time, a look that finds the socket readable is followed by one
    // more count.
    bool took = false;
    bool looked = false;
    while (!waiting.wait_first) {
        std::int32_t count = 0;
        if (CountWaiting(connection, &count, failure) != RC_OK) return RC_SOCKET_ERROR;
        if (count > 0) {
            const ResultCode taken = TakeWaiting(connection, reader, count, failure);
            if (taken != RC_OK) return taken;
            waiting.Progressed();
            took = true;
            looked = false;
            if (!reader.Complete()) continue;
            TraceFrame(connection, reader);
            return RC_OK;
        }
        if (took) break;
        if (looked) return PeerClosed(connection, reader, failure);
        if (waiting.Expired()) return RecordReplyTimeout(connection, reader, timeout_us, failure);
        const ResultCode look = LookWithoutWaiting(connection, failure);
        if (look == RC_IN_PROGRESS) break;
        if (look != RC_OK) return look;
        looked = true;
    }
    waiting.wait_first = false;
    waiting.Await(platform::kReadable, platform::WaitStyle::kPlain, FailureStep::kWait, kCannotWaitForReply);
    waiting.Arm(timeout_us);
    if (!waiting.Expired()) return RC_IN_PROGRESS;
    return RecordReplyTimeout(connection, reader, timeout_us, failure);
}

ResultCode DiscardWaiting(Connection& connection, std::int32_t* discarded, Failure& failure) {
    std::int32_t count = 0;
    if (CountWaiting(connection, &count, failure) != RC_OK) return RC_SOCKET_ERROR;
    const platform::SocketOps& sockets = platform::Sockets();
    while (count > 0) {
        constexpr std::int32_t kPiece = 1024;
        char stale[kPiece];
        const std::int32_t n = sockets.receive(connection.Handle(), stale, count < kPiece ? count : kPiece);
        if (n == 0) return PeerClosed(connection, failure);
        if (n < 0) return ReceiveFailed(connection, failure);
        connection.tracer.Bytes(HALVIK_TRACE_PARTIAL, stale, n);
        *discarded += n;
        count -= n;
    }
    return RC_OK;
}

}  // namespace halvik::transport
