// The real POSIX socket layer (poll, FIONREAD, recv, send, close) under a
// session, over a socketpair: only creating and connecting the socket is
// replaced, by handing the library one end of the pair. The harness plays
// the server on the other end, writing the input's bytes before each call,
// shutting its side or closing it, and reading what the library sent. A
// GET STATUS runs without blocking: part of the bytes is written before
// it, which the session drops, the rest once its command is out.
//
// With every byte in the kernel before the call looks, each outcome
// follows from the bytes alone: a whole frame among them is the reply, the
// rest of them is dropped with the read; no whole frame is a time-out
// (1 ms) that drops them too; more than the response limit is left unread;
// a shut or closed peer ends the connection. Values are checked against
// the reply model.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "command_model.h"
#include "fake_peer.h"
#include "halvik.h"
#include "halvik_session.h"
#include "host_checks.h"
#include "platform/socket_api.h"
#include "support/descriptors.h"

namespace halvik::fuzz {
namespace {

// The harness's end of the pair the library's socket belongs to.
int g_peer = -1;

platform::SocketHandle CreatePair(int) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        return platform::kNoSocket;
    }
    g_peer = ends[1];
    return ends[0];
}

int ResolveAny(const char*, platform::Lookup, platform::Address* addresses, int) {
    addresses[0] = platform::Address{platform::kIPv4, {127, 0, 0, 1}};
    return 1;
}

platform::ConnectResult AlreadyConnected(platform::SocketHandle, const platform::Address&, std::uint16_t) {
    return platform::ConnectResult::kConnected;
}

platform::SocketOps PairOps() {
    platform::SocketOps ops = platform::NativeSocketOps();
    ops.create = CreatePair;
    ops.resolve = ResolveAny;
    ops.connect = AlreadyConnected;
    return ops;
}

const platform::SocketOps kPairOps = PairOps();

// What the harness knows of the connection.
struct Peer {
    bool connected = false;
    bool shut = false;    // no more bytes will come; the library sees the end
    bool closed = false;  // the harness's end is gone: sends fail too
    std::string waiting;  // written, not yet read by the library
};

void ClosePeer() {
    if (g_peer >= 0) ::close(g_peer);
    g_peer = -1;
}

// Writes what the kernel takes of bytes to the library.
void Write(Peer& peer, const std::string& bytes) {
    if (peer.shut || g_peer < 0 || bytes.empty()) return;
    const ssize_t written = ::send(g_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written > 0) peer.waiting.append(bytes, 0, static_cast<std::size_t>(written));
}

// Everything the library has sent since the last look.
std::string Sent() {
    std::string sent;
    char chunk[4096];
    for (ssize_t got; g_peer >= 0 && (got = ::recv(g_peer, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
        sent.append(chunk, static_cast<std::size_t>(got));
    }
    return sent;
}

// The outcome of one wait for a reply, worked out from the waiting bytes;
// they are used up as the library uses them up.
std::int32_t ExpectedWait(Peer& peer, std::string* payload) {
    if (!peer.connected) return RC_NOT_CONNECTED;
    if (peer.waiting.size() > HALVIK_RESPONSE_LIMIT) return RC_RESPONSE_TOO_LARGE;
    const bool whole = ExpectedPayload(peer.waiting, payload);
    peer.waiting.clear();
    if (whole) return RC_OK;
    if (!peer.shut && !peer.closed) return RC_TIMEOUT;
    peer.connected = false;
    return RC_SOCKET_ERROR;
}

void SendThenCheck(const Peer& peer, const std::string& text, std::int32_t rc) {
    const std::string went = Sent();
    if (!peer.connected) {
        Check(rc == RC_NOT_CONNECTED && went.empty(), "sent without a connection");
        return;
    }
    if (peer.closed) {
        Check(rc == RC_SOCKET_ERROR, "a send to a closed peer succeeded");
        return;
    }
    Check(went == FrameOf(text), "the frame on the wire is not the command's");
}

void Raw(Peer& peer, halvik_session* session, ByteSource& control) {
    static const std::string kTexts[] = {"GET STATUS", "", "DEV A GET WAVEBLOCK 4 1", std::string(3000, 'C')};
    const std::string& text = kTexts[control.Next() % 4];
    const std::int32_t sent = halvik_Session_SendCmd(session, text.data(), static_cast<std::int32_t>(text.size()));
    CheckKnownCode(sent);
    SendThenCheck(peer, text, sent);
    if (peer.connected && peer.closed) {
        Check(sent == RC_SOCKET_ERROR, "send result");
    } else if (peer.connected) {
        Check(sent == RC_OK, "send result");
    }
    std::int32_t length = -7;
    const std::int32_t rc = halvik_Session_WaitCmdResp(session, &length);
    std::string payload;
    Check(rc == ExpectedWait(peer, &payload), "wait result differs from what the bytes give");
    Check(halvik_Session_Get_RespLen(session) == (rc == RC_OK ? static_cast<std::int32_t>(payload.size()) : 0),
          "payload length");
    if (rc != RC_OK) {
        Check(length == -7, "length written on a failure");
        return;
    }
    Check(length == static_cast<std::int32_t>(payload.size()), "wait length");
    HostBuffer buffer(length);
    std::int32_t copied = 0;
    Check(halvik_Session_Get_Response(session, buffer.data(), length, &copied) == RC_OK, "Get_Response");
    CheckBoundedCopy(payload, buffer, length, copied);
}

// Waits as a host does for what the call in progress asks.
void WaitAsAHost(halvik_session* session) {
    std::int32_t events = 0, left = 0;
    Check(halvik_Session_Wants(session, &events, &left) == RC_OK && events != 0, "nothing to wait for");
    platform::NativeSocketOps().wait(halvik_Session_Socket(session), events, left, platform::WaitStyle::kPlain);
}

// A session's command drops what waits before its command goes out: the
// first part of the bytes, written before the call, is stale; the rest,
// written once the command is out (the call runs without blocking for
// that), is its reply.
void GetStatus(Peer& peer, halvik_session* session, ByteSource& control, const std::string& bytes) {
    const std::size_t stale = bytes.empty() ? 0 : control.Next() % (bytes.size() + 1);
    Write(peer, bytes.substr(0, stale));
    Check(halvik_Session_SetNonBlocking(session, 1) == RC_OK, "non-blocking mode");
    std::int32_t script = 7, doing = 7;
    std::int32_t rc = halvik_Session_GET_STATUS(session, &script, &doing);
    SendThenCheck(peer, "GET STATUS", rc);
    // Connected, the call dropped what was waiting, whether or not its
    // command then went out.
    if (peer.connected) peer.waiting.clear();
    if (rc == HALVIK_RC_IN_PROGRESS) {
        Write(peer, bytes.substr(stale));
        for (; rc == HALVIK_RC_IN_PROGRESS; rc = halvik_Session_GET_STATUS(session, &script, &doing)) {
            WaitAsAHost(session);
        }
    }
    Check(halvik_Session_SetNonBlocking(session, 0) == RC_OK, "blocking mode");
    CheckKnownCode(rc);
    if (!peer.connected || peer.closed) {
        Check(script == -1 && doing == -1, "status values after a failure");
        return;
    }
    std::string payload;
    const std::int32_t waited = ExpectedWait(peer, &payload);
    // A command whose reply was not taken whole takes the connection with
    // it; the raw exchange keeps it.
    if (waited != RC_OK) peer.connected = false;
    const Status expected = waited == RC_OK ? StatusOf(ModelOf(payload), true) : Status{waited, -1, -1};
    Check(rc == expected.rc, "status result differs from the model's");
    Check(script == expected.script && doing == expected.doing, "status values differ from the model's");
}

void Connect(Peer& peer, halvik_session* session) {
    ClosePeer();
    const std::int32_t rc = halvik_Session_Connect(session, "127.0.0.1", 7000);
    Check(rc == RC_OK && g_peer >= 0, "connect over the pair failed");
    peer = Peer{};
    peer.connected = true;
}

void Step(Peer& peer, halvik_session* session, ByteSource& control, const std::string& bytes) {
    const std::uint8_t choice = control.Next();
    switch (choice % 8) {
        case 5:
            // The peer says no more: the library sees the end once the
            // bytes before it are read.
            Write(peer, bytes);
            if (g_peer >= 0 && !peer.closed) ::shutdown(g_peer, SHUT_WR);
            peer.shut = true;
            return;
        case 6:
            Write(peer, bytes);
            ClosePeer();
            peer.closed = true;
            return;
        case 7:
            halvik_Session_Disconnect(session);
            Check(Sent().empty(), "bytes sent on disconnect");
            peer.connected = false;
            return;
        default:
            break;
    }
    if (!peer.connected && choice % 2 == 0) Connect(peer, session);
    if (choice % 8 == 4) {
        GetStatus(peer, session, control, bytes);
    } else {
        Write(peer, bytes);
        Raw(peer, session, control);
    }
}

}  // namespace
}  // namespace halvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvik::fuzz;
    FuzzInput input(data, size, 1);
    ByteSource& plan = input.Block(0);
    const int descriptors = halvik::testing::OpenDescriptors();
    halvik::platform::SetSocketOps(&kPairOps);
    halvik_session* session = nullptr;
    Check(halvik_Session_Create(&session) == RC_OK, "no session");
    halvik_Session_SetTimeoutMs(session, 1);
    Peer peer;
    Connect(peer, session);
    // The stream is cut into the pieces the peer writes before each step.
    ByteSource stream(input.stream, input.stream_size);
    for (int round = 0; round < 32 && !(stream.Empty() && plan.Empty()); ++round) {
        std::string bytes;
        const std::size_t length = stream.Next() | static_cast<std::size_t>(stream.Next()) << 8;
        for (std::size_t i = 0; i < length && !stream.Empty(); ++i) bytes.push_back(static_cast<char>(stream.Next()));
        Step(peer, session, plan, bytes);
    }
    halvik_Session_Destroy(session);
    if (g_peer >= 0) {
        // The end, or a reset when the library's end went with bytes unread.
        char byte;
        const ssize_t got = ::recv(g_peer, &byte, 1, MSG_DONTWAIT);
        Check(got == 0 || (got < 0 && errno == ECONNRESET), "the library's end left open");
    }
    ClosePeer();
    halvik::platform::SetSocketOps(nullptr);
    Check(halvik::testing::OpenDescriptors() == descriptors, "a descriptor left open");
    CheckNothingHeldAfterTeardown(0);
    return 0;
}
