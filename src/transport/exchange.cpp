#include "transport/exchange.h"

#include <charconv>
#include <cstring>

#include "core/allocator.h"
#include "platform/socket_api.h"
#include "transport/os_failure.h"

namespace halvik::transport {
namespace {

constexpr std::size_t kLongestFrame = 0x7fffffff;

// STX or ETX would end the frame early and let host text start another.
bool HasFrameByte(std::string_view part) {
    return part.find(kStx) != std::string_view::npos || part.find(kEtx) != std::string_view::npos;
}

ResultCode SendAll(Connection& connection, const char* frame, std::int32_t length, Failure& failure) {
    const platform::SocketOps& sockets = platform::Sockets();
    std::int32_t taken = 0;
    while (taken < length) {
        const std::int32_t sent = sockets.send(connection.Handle(), frame + taken, length - taken);
        if (sent <= 0) {
            RecordOsFailure(failure, FailureStep::kSend, "cannot send to the server");
            return RC_SOCKET_ERROR;
        }
        taken += sent;
    }
    return RC_OK;
}

// The time-out may exceed what one platform wait takes: wait in turns.
platform::WaitResult WaitForBytes(const Connection& connection, std::int64_t timeout_ms) {
    constexpr std::int64_t kLongestWait = 0x7fffffff;
    std::int64_t left = timeout_ms;
    for (;;) {
        const std::int64_t turn = left < kLongestWait ? left : kLongestWait;
        const platform::WaitResult result =
            platform::Sockets().wait_readable(connection.Handle(), static_cast<std::int32_t>(turn));
        if (result != platform::WaitResult::kTimeout || left <= turn) return result;
        left -= turn;
    }
}

void RecordPeerClosed(Connection& connection, Failure& failure) {
    connection.Close();
    failure.Set(FailureStep::kPeerClosed, 0, "server closed the connection");
}

// Receives exactly `count` bytes into room; the connection is closed when
// it cannot be done.
ResultCode ReceiveExactly(Connection& connection, char* room, std::int32_t count, Failure& failure) {
    const platform::SocketOps& sockets = platform::Sockets();
    for (std::int32_t got = 0; got < count;) {
        const std::int32_t n = sockets.receive(connection.Handle(), room + got, count - got);
        if (n == 0) {
            RecordPeerClosed(connection, failure);
            return RC_SOCKET_ERROR;
        }
        if (n < 0) {
            RecordOsFailure(failure, FailureStep::kReceive, "cannot receive from the server");
            connection.Close();
            return RC_SOCKET_ERROR;
        }
        got += n;
    }
    return RC_OK;
}

ResultCode ReserveRoom(FrameReader& reader, std::int32_t waiting, char** room, Failure& failure) {
    const std::int32_t held = reader.ByteCount();
    const ResultCode reserved = reader.Reserve(waiting, room);
    if (reserved == RC_RESPONSE_TOO_LARGE) {
        failure.Set(FailureStep::kTooLarge, 0, "reply larger than %d bytes", static_cast<int>(kResponseLimit));
    } else if (reserved == RC_OUT_OF_MEMORY) {
        failure.Set(FailureStep::kOutOfMemory, 0, "out of memory for a reply of %d bytes",
                    static_cast<int>(held + waiting));
    }
    return reserved;
}

void RecordTimeout(std::int64_t timeout_ms, Failure& failure) {
    char digits[24] = {};
    std::to_chars(digits, digits + sizeof digits - 1, timeout_ms);
    failure.Set(FailureStep::kWait, 0, "no reply byte within %s ms", digits);
}

// One round of wait, count, grow, receive and scan.
ResultCode ReadOnce(Connection& connection, FrameReader& reader, std::int64_t timeout_ms, bool* complete,
                    Failure& failure) {
    switch (WaitForBytes(connection, timeout_ms)) {
        case platform::WaitResult::kFailed:
            RecordOsFailure(failure, FailureStep::kWait, "cannot wait for the reply");
            return RC_SOCKET_ERROR;
        case platform::WaitResult::kTimeout:
            RecordTimeout(timeout_ms, failure);
            return RC_TIMEOUT;
        case platform::WaitResult::kReadable: break;
    }
    const std::int32_t waiting = platform::Sockets().bytes_waiting(connection.Handle());
    if (waiting < 0) {
        RecordOsFailure(failure, FailureStep::kWait, "cannot count the reply bytes waiting");
        return RC_SOCKET_ERROR;
    }
    if (waiting == 0) {
        RecordPeerClosed(connection, failure);
        return RC_SOCKET_ERROR;
    }
    char* room = nullptr;
    const ResultCode reserved = ReserveRoom(reader, waiting, &room, failure);
    if (reserved != RC_OK) return reserved;
    const ResultCode received = ReceiveExactly(connection, room, waiting, failure);
    if (received != RC_OK) return received;
    *complete = reader.Take(waiting);
    return RC_OK;
}

}  // namespace

ResultCode SendCommand(Connection& connection, std::initializer_list<std::string_view> parts,
                       Failure& failure) {
    std::size_t length = 0;
    for (const std::string_view part : parts) {
        if (HasFrameByte(part)) {
            failure.Set(FailureStep::kArgument, 0, "command text holds STX or ETX");
            return RC_ILLEGAL_CHARACTER;
        }
        length += part.size();
    }
    if (!connection.IsOpen()) {
        failure.Set(FailureStep::kNotConnected, 0, "not connected");
        return RC_NOT_CONNECTED;
    }
    if (length > kLongestFrame - 2) {
        failure.Set(FailureStep::kArgument, 0, "command text too long");
        return RC_BAD_PARAMETER;
    }
    const auto frame_length = static_cast<std::int32_t>(length + 2);
    auto* frame = static_cast<char*>(mem::Allocate(static_cast<std::size_t>(frame_length)));
    if (frame == nullptr) {
        failure.Set(FailureStep::kOutOfMemory, 0, "out of memory for a command of %d bytes",
                    static_cast<int>(frame_length));
        return RC_OUT_OF_MEMORY;
    }
    char* write = frame;
    *write++ = kStx;
    for (const std::string_view part : parts) {
        if (!part.empty()) std::memcpy(write, part.data(), part.size());
        write += part.size();
    }
    *write = kEtx;
    const ResultCode sent = SendAll(connection, frame, frame_length, failure);
    mem::Release(frame);
    return sent;
}

ResultCode ReceiveReply(Connection& connection, FrameReader& reader, std::int64_t timeout_ms,
                        Failure& failure) {
    reader.Forget();
    if (!connection.IsOpen()) {
        failure.Set(FailureStep::kNotConnected, 0, "not connected");
        return RC_NOT_CONNECTED;
    }
    for (bool complete = false; !complete;) {
        const ResultCode result = ReadOnce(connection, reader, timeout_ms, &complete, failure);
        if (result != RC_OK) return result;
    }
    return RC_OK;
}

}  // namespace halvik::transport
