// The framed exchange over an arbitrary byte stream, cut into reads at
// arbitrary points, with time-outs, failures, closes and failed
// allocations in between. Each complete reply must be exactly the bytes
// between the first STX and the next ETX of what was received.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api_calls.h"
#include "fake_peer.h"
#include "halvik.h"
#include "host_checks.h"

namespace halvik::fuzz {
namespace {

// Shapes that strain the framing: an empty text, a zero byte, a long text and an STX inside. The
// zero byte needs the explicit length 3, as a plain literal would end at it.
const std::string kCommands[] = {
    "GET STATUS", "", std::string("A\0B", 3), "DEV A GET WAVEBLOCK 4 1", std::string(300, 'C'), "X\x02Y",
};

void CheckConnectionMatches(const FakePeer& peer) {
    // The library may hold one socket at most, and must hold none once it reports itself
    // unconnected.
    Check(peer.OpenSockets() == (Connected() ? 1 : 0), "library connection and open sockets disagree");
}

std::string CurrentPayload() {
    const std::int32_t length = call::Get_RespLen();
    HostBuffer buffer(length);
    std::int32_t copied = 0;
    Check(call::Get_Response(buffer.data(), length, &copied) == RC_OK, "Get_Response failed");
    return std::string(buffer.data(), static_cast<std::size_t>(length > 0 ? length : 0));
}

void CheckResponseCopies(ByteSource& control, const std::string& payload) {
    const auto length = static_cast<std::int32_t>(payload.size());
    // The exact length, a count too large, one drawn from the input and zero. The drawn one lies
    // between 0 and length + 1: a length of 5 and a control byte of 9 give 9 % 7 = 2, a cut copy.
    const std::int32_t counts[] = {length, length + 3, control.Next() % (length + 2), 0};
    for (const std::int32_t count : counts) {
        HostBuffer buffer(count);
        // A start value the call has to overwrite, even with 0 when nothing is copied.
        std::int32_t copied = 77;
        Check(call::Get_Response(buffer.data(), count, &copied) == RC_OK, "Get_Response failed");
        if (count == 0 || length == 0) {
            CheckBoundedCopy("", buffer, 0, copied);
        } else {
            CheckBoundedCopy(payload, buffer, count < length ? count : length, copied);
        }
    }
    std::int32_t copied = 77;
    HostBuffer buffer(1);
    // A refused call must leave the count alone, so the 77 has to survive.
    Check(call::Get_Response(buffer.data(), -1, &copied) == RC_BAD_PARAMETER && copied == 77,
          "negative count accepted");
}

void Send(FakePeer& peer, const std::string& command) {
    const std::size_t before = peer.Sent().size();
    // Taken before the send, because sending must not disturb the reply that is still readable.
    const std::string before_payload = CurrentPayload();
    const bool connected = Connected();
    const std::int32_t rc = call::SendCmd(command.data(), static_cast<std::int32_t>(command.size()));
    CheckKnownCode(rc);
    const std::string frame = "\x02" + command + "\x03";
    const std::string went = peer.Sent().substr(before);
    if (rc == RC_OK) Check(went == frame, "frame sent differs from the command");
    // A failed send may have put out part of the frame, but never bytes that do not belong to it.
    Check(frame.compare(0, went.size(), went) == 0, "bytes sent are not a prefix of the frame");
    // A text with a forbidden character may be refused before the connection is looked at, so both
    // results are right.
    if (!connected) Check(rc == RC_NOT_CONNECTED || rc == RC_ILLEGAL_CHARACTER, "send without connection");
    Check(CurrentPayload() == before_payload, "send changed the last reply");
    CheckConnectionMatches(peer);
}

void Wait(FakePeer& peer, ByteSource& control) {
    const bool connected = Connected();
    peer.StartExchange();
    // A value no payload length can have, so a write on a failed wait shows.
    std::int32_t length = -12345;
    const std::int32_t rc = call::WaitCmdResp(&length);
    CheckKnownCode(rc);
    CheckConnectionMatches(peer);
    const std::size_t received = peer.Received().size();
    if (!connected) Check(rc == RC_NOT_CONNECTED, "wait without connection");
    if (rc != RC_OK) {
        Check(length == -12345, "length written on failure");
        Check(call::Get_RespLen() == 0, "payload left after a failed wait");
        if (rc == RC_RESPONSE_TOO_LARGE) {
            // The library may give up on the announced count alone, before it takes those bytes,
            // so what is still pending is added to what was received.
            Check(received + static_cast<std::size_t>(peer.Pending()) > HALVIK_RESPONSE_LIMIT,
                  "too large below the limit");
        }
        return;
    }
    Check(received <= HALVIK_RESPONSE_LIMIT, "more than the limit received");
    std::string expected;
    // The expected payload is worked out from the peer's own record of the bytes, not from what
    // the library reports.
    Check(ExpectedPayload(peer.Received(), &expected), "OK without a complete frame");
    Check(length == static_cast<std::int32_t>(expected.size()) && call::Get_RespLen() == length, "payload length");
    CheckResponseCopies(control, expected);
}

void Round(FakePeer& peer, ByteSource& control) {
    const std::uint8_t choice = control.Next();
    // The low three bits pick the action and the rest the command. A choice of 28 gives 28 % 8 =
    // 4, a fresh connect, and 28 >> 3 = 3, the waveform block command; 0 to 3 connect only when
    // there is no connection.
    switch (choice % 8) {
        case 7:
            call::Disconnect();
            Check(!Connected() && peer.OpenSockets() == 0, "disconnect left a socket");
            return;
        case 6: {
            // The signed cast brings in negative values: a byte of 0xFF asks for -1 seconds, which
            // must be refused.
            const auto seconds = static_cast<std::int8_t>(control.Next());
            const std::int32_t rc = call::Set_Timeout(seconds);
            Check(rc == (seconds > 0 ? RC_OK : RC_BAD_PARAMETER), "Set_Timeout result");
            return;
        }
        case 5:
            // A wait with no command: takes whatever is late or left over.
            Wait(peer, control);
            return;
        default:
            break;
    }
    if (!Connected() || choice % 8 == 4) {
        const std::int32_t rc = call::Connect("127.0.0.1", 7000);
        Check(rc == RC_OK || rc == RC_OUT_OF_MEMORY || rc == RC_SOCKET_ERROR, "Connect result");
        Check((rc == RC_OK) == Connected(), "Connect result and state disagree");
        CheckConnectionMatches(peer);
    }
    const std::string& command = kCommands[(choice >> 3) % (sizeof kCommands / sizeof kCommands[0])];
    // Both run even after a failed connect, which is how sending and waiting without a connection
    // get checked.
    Send(peer, command);
    Wait(peer, control);
}

}  // namespace
}  // namespace halvik::fuzz

// The first block of the input drives the rounds, the second decides how the peer's socket calls
// turn out, and the remaining bytes are the stream the peer sends.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvik::fuzz;
    FuzzInput input(data, size, 2);
    ByteSource& plan = input.Block(0);
    FakePeer peer(&input.Block(1), input.stream, input.stream_size, /*gated=*/false);
    // The default session outlives an input and a round may change its time-out, so it is set anew
    // each time. A session made by ChooseSession gets its own.
    call::Set_Timeout(5);
    ChooseSession(plan.Next());
    // Armed only after the session is chosen, so a planned failure cannot hit the making of the
    // session.
    InjectAllocationFailure(plan.Next());
    // The bound ends inputs whose stream is never used up, for example when no connection comes
    // about.
    for (int round = 0; round < 64 && !(peer.Drained() && plan.Empty()); ++round) {
        Round(peer, plan);
    }
    // The teardown and its checks run without planned failures, and the socket must be closed
    // before the count of open ones is checked.
    StopAllocationFailure();
    call::Disconnect();
    CheckNothingHeldAfterTeardown(peer.OpenSockets());
    return 0;
}
