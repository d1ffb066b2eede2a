// Socket and allocation faults that real sockets cannot produce on demand:
// a replacement socket table and the allocator's failure hook.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include "core/allocator.h"
#include "halvik.h"
#include "platform/socket_api.h"
#include "support/case_names.h"
#include "support/connected_test.h"
#include "support/default_session.h"
#include "support/test_sockets.h"

namespace {

using halvik::testing::Connected;
using halvik::testing::DefaultSession;

using halvik::platform::NativeSocketOps;
using halvik::platform::SocketHandle;
using halvik::platform::SocketOps;
using halvik::platform::WaitResult;
using halvik::testing::ConnectedTest;
using halvik::testing::Frame;
using halvik::testing::PrintTo;

// The native table with some operations replaced.
template <typename Change>
SocketOps Faulty(Change change) {
    // Starts from a copy of the native table, so an operation that `change` leaves alone still
    // works on the real socket.
    SocketOps ops = NativeSocketOps();
    change(ops);
    return ops;
}

std::string PayloadText() {
    char buffer[64] = {};
    int32_t length = 0;
    EXPECT_EQ(halvik_Get_Response(buffer, sizeof buffer, &length), RC_OK);
    // A length that is not positive gives an empty string; cast to size_t, a negative one would
    // become a huge count.
    return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

int32_t SendText(const std::string& text) { return halvik_SendCmd(text.data(), static_cast<int32_t>(text.size())); }

// Owns the replacement table for the length of a test and puts the native one back afterwards,
// also when an ASSERT has left the test body early.
class TransportFaultTest : public ConnectedTest {
protected:
    void Install(const SocketOps& ops) {
        // The argument is usually the temporary returned by `Faulty`, while the library is handed
        // an address. The copy in the fixture keeps that address valid until `Restore`.
        ops_ = ops;
        halvik::platform::SetSocketOps(&ops_);
    }
    void Restore() { halvik::platform::SetSocketOps(nullptr); }
    void TearDown() override {
        // Both faults are lifted before the base class tears down, so its cleanup runs on native
        // sockets and with a working allocator. It also takes the pointer to `ops_` back before
        // the fixture is destroyed.
        Restore();
        halvik::mem::SetFailureHook(nullptr, nullptr);
        ConnectedTest::TearDown();
    }

    SocketOps ops_{};
};

// ---- Socket faults ----------------------------------------------------

enum class Stage { kSend, kWait };

// One fault and what must be left after it. `ops` is a plain function pointer, which a lambda
// without captures converts to, so the table is built when the test runs.
struct SocketFaultCase {
    const char* name;
    SocketOps (*ops)();
    // kSend puts the fault in place before the command goes out; kWait does so after the command
    // was sent and the server has answered.
    Stage stage;
    int32_t result;
    bool stays_connected;
    const char* cause;  // how the recorded cause begins
};

class SocketFaultTest : public TransportFaultTest, public ::testing::WithParamInterface<SocketFaultCase> {};

// How far the fake time-outs below have moved the clock on.
std::int64_t g_clock_ahead_us = 0;

// Runs one exchange with the fault in place, checks the code and the recorded cause, then lifts
// the fault and looks at the connection. If it should have survived, the same reply must still be
// readable.
TEST_P(SocketFaultTest, ReportsAndKeepsWhatItShould) {
    const SocketFaultCase& c = GetParam();
    server_.Reply("REPLY");
    if (c.stage == Stage::kSend) {
        Install(c.ops());
        EXPECT_EQ(SendText("CMD"), c.result);
        // `rfind` with position 0 matches at the start alone, so this is a prefix test: the
        // system's own words may follow the cause.
        EXPECT_EQ(std::string(DefaultSession().failure.text).rfind(c.cause, 0), 0u) << DefaultSession().failure.text;
        Restore();
        // The replaced send passed nothing to the socket, so this second try is the first command
        // the server sees and takes the one scripted reply.
        ASSERT_EQ(SendText("CMD"), RC_OK);
    } else {
        ASSERT_EQ(SendText("CMD"), RC_OK);
        // The server must have finished its script before the fault goes in, so that the injected
        // fault, not a reply still on its way, decides the result.
        ASSERT_TRUE(server_.WaitDone());
        Install(c.ops());
        int32_t length = -7;
        EXPECT_EQ(halvik_WaitCmdResp(&length), c.result);
        // A failed wait leaves the caller's length as it was, and the stored response reads as
        // empty.
        EXPECT_EQ(length, -7);
        EXPECT_EQ(halvik_Get_RespLen(), 0);
        EXPECT_EQ(std::string(DefaultSession().failure.text).rfind(c.cause, 0), 0u) << DefaultSession().failure.text;
        Restore();
    }
    EXPECT_EQ(Connected(), c.stays_connected);
    // A fault that shows the stream has ended or can't be read drops the connection, and a later
    // wait then reports that instead of trying to read.
    if (!c.stays_connected) {
        EXPECT_EQ(halvik_WaitCmdResp(nullptr), RC_NOT_CONNECTED);
        return;
    }
    // Nothing was lost: the reply is still waiting in the connection.
    EXPECT_EQ(halvik_WaitCmdResp(nullptr), RC_OK);
    EXPECT_EQ(PayloadText(), "REPLY");
    ASSERT_TRUE(server_.WaitDone());
    // Exactly one frame arrived, so the failed send left no partial bytes behind. The literal is
    // split because C is a hex digit: "\x02C" would be read as a single escape.
    EXPECT_EQ(server_.Received(),
              "\x02"
              "CMD\x03");
}

INSTANTIATE_TEST_SUITE_P(
    Transport, SocketFaultTest,
    ::testing::Values(
        SocketFaultCase{
            "SendFails",
            [] { return Faulty([](SocketOps& o) { o.send = [](SocketHandle, const char*, int32_t) { return -1; }; }); },
            Stage::kSend, RC_SOCKET_ERROR, true, "cannot send to the server"},
        SocketFaultCase{"WaitFails",
                        [] {
                            return Faulty([](SocketOps& o) {
                                o.wait = [](SocketHandle, int, int32_t, halvik::platform::WaitStyle) {
                                    return WaitResult::kFailed;
                                };
                            });
                        },
                        Stage::kWait, RC_SOCKET_ERROR, true, "cannot wait for the reply"},
        // A wait that ran out: its time has passed, and nothing came.
        SocketFaultCase{"WaitTimesOut",
                        [] {
                            return Faulty([](SocketOps& o) {
                                o.wait = [](SocketHandle, int, int32_t milliseconds, halvik::platform::WaitStyle) {
                                    // Widened to 64 bits before multiplying: 5000 ms gives 5000000
                                    // us, but from 2147484 ms on the product would overflow 32
                                    // bits.
                                    g_clock_ahead_us += std::int64_t{milliseconds} * 1000;
                                    return WaitResult::kTimeout;
                                };
                                // The real clock plus the time the fake waits claim to have taken.
                                // Without this the deadline would stay about 5 seconds away,
                                // however often the wait reported a time-out.
                                o.now_us = [] { return NativeSocketOps().now_us() + g_clock_ahead_us; };
                                // The reply really is in the socket, so the count has to hide it.
                                // Zero bytes after a time-out means nothing came; in the
                                // NothingWaiting case the native wait reports data first, and the
                                // same zero is taken as a close.
                                o.bytes_waiting = [](SocketHandle) { return 0; };
                            });
                        },
                        Stage::kWait, RC_TIMEOUT, true, "no reply byte within 5000 ms"},
        SocketFaultCase{"CountFails",
                        [] { return Faulty([](SocketOps& o) { o.bytes_waiting = [](SocketHandle) { return -1; }; }); },
                        Stage::kWait, RC_SOCKET_ERROR, true, "cannot count the reply bytes waiting"},
        SocketFaultCase{"NothingWaiting",
                        [] { return Faulty([](SocketOps& o) { o.bytes_waiting = [](SocketHandle) { return 0; }; }); },
                        Stage::kWait, RC_SOCKET_ERROR, false, "server closed the connection"},
        SocketFaultCase{
            "ReceiveFails",
            [] { return Faulty([](SocketOps& o) { o.receive = [](SocketHandle, char*, int32_t) { return -1; }; }); },
            Stage::kWait, RC_SOCKET_ERROR, false, "cannot receive from the server"},
        SocketFaultCase{
            "ReceiveSeesClose",
            [] { return Faulty([](SocketOps& o) { o.receive = [](SocketHandle, char*, int32_t) { return 0; }; }); },
            Stage::kWait, RC_SOCKET_ERROR, false, "server closed the connection"}),
    [](const auto& named) { return std::string(named.param.name); });

// Partial transfers are normal for a stream socket. The 13-byte command frame needs seven sends at
// two bytes each, and the reply comes in one byte at a time.
TEST_F(TransportFaultTest, ShortSendsAndReceivesCarryOn) {
    Install(Faulty([](SocketOps& o) {
        o.send = [](SocketHandle s, const char* data, int32_t length) {
            // Caps the request and lets the native call do the work, so the returned count is what
            // was really moved and the caller must go on from there.
            return NativeSocketOps().send(s, data, length > 2 ? 2 : length);
        };
        o.receive = [](SocketHandle s, char* data, int32_t length) {
            return NativeSocketOps().receive(s, data, length > 1 ? 1 : length);
        };
    }));
    // The stray bytes around the frame must not reach the payload: x comes before the STX and y
    // after the ETX.
    server_.ExpectCommand().Send("x" + Frame("OK GET COUNT=12") + "y");
    ASSERT_EQ(SendText("GET DEVICES"), RC_OK);
    ASSERT_TRUE(server_.WaitDone());  // the whole reply waits, read byte by byte
    EXPECT_EQ(halvik_WaitCmdResp(nullptr), RC_OK);
    EXPECT_EQ(PayloadText(), "OK GET COUNT=12");
    EXPECT_EQ(server_.Received(), "\x02GET DEVICES\x03");
}

TEST_F(TransportFaultTest, SocketCreationFailsAsOutOfMemory) {
    // Failing to create a socket is reported as out of memory, not as a socket error, and the
    // connection the fixture had made is gone by then.
    Install(Faulty([](SocketOps& o) { o.create = [](int) { return halvik::platform::kNoSocket; }; }));
    const int64_t live = halvik::mem::LiveBlocks();
    EXPECT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OUT_OF_MEMORY);
    EXPECT_FALSE(Connected());
    EXPECT_EQ(halvik::mem::LiveBlocks(), live - 1);  // only the earlier connection's object went
}

// A send that fails: the cause names the step, and the system's words and
// number only when there is one.
TEST_F(TransportFaultTest, AFailedSendGivesTheSystemsWordsOnlyWhenItHasAny) {
    Install(Faulty([](SocketOps& o) {
        o.send = [](SocketHandle, const char*, int32_t) { return -1; };
        // Error number 0 stands for no system error, so the text must end after the step, with no
        // colon or words added.
        o.last_error = [] { return 0; };
    }));
    EXPECT_EQ(SendText("CMD"), RC_SOCKET_ERROR);
    EXPECT_STREQ(DefaultSession().failure.text, "cannot send to the server");
    EXPECT_EQ(DefaultSession().failure.os_error, 0);
    EXPECT_EQ(DefaultSession().failure.step, halvik::FailureStep::kSend);
#if defined(_WIN32)
    constexpr int kError = 10054;  // WSAECONNRESET
    const char* const kWords = "cannot send to the server: connection reset by peer";
#else
    constexpr int kError = EPERM;
    const char* const kWords = "cannot send to the server: operation not permitted";
#endif
    Install(Faulty([](SocketOps& o) {
        o.send = [](SocketHandle, const char*, int32_t) { return -1; };
        // `kError` is a constexpr constant, so the lambda can use its value without capturing it.
        o.last_error = [] { return kError; };
    }));
    // The second failure replaces the whole record of the first: text, number and step.
    EXPECT_EQ(SendText("CMD"), RC_SOCKET_ERROR);
    EXPECT_STREQ(DefaultSession().failure.text, kWords);
    EXPECT_EQ(DefaultSession().failure.os_error, kError);
    EXPECT_EQ(DefaultSession().failure.step, halvik::FailureStep::kSend);
}

// A clock of the test's own, moved on by each wait as far as it was to
// wait: no test waits for real.
std::int64_t g_now_us = 0;
// The non-zero waits asked for, in order, in milliseconds. A global because the replacement
// operations capture nothing.
std::vector<int32_t> g_waits;

// A time-out longer than one platform wait takes (2^31 - 1 ms) is waited
// in turns that add up to it (between them the library looks, without
// waiting, whether anything came).
TEST_F(TransportFaultTest, ATimeOutBeyondOnePlatformWaitIsWaitedInTurns) {
    g_now_us = 1000000;
    // Globals outlive a test, so a repeated run in one process would otherwise find the waits of
    // the run before.
    g_waits.clear();
    Install(Faulty([](SocketOps& o) {
        o.now_us = [] { return g_now_us; };
        o.wait = [](SocketHandle, int, int32_t milliseconds, halvik::platform::WaitStyle) {
            // A wait of 0 ms is a mere look at the socket and not one of the turns, so it is left
            // out.
            if (milliseconds != 0) g_waits.push_back(milliseconds);
            g_now_us += std::int64_t{milliseconds} * 1000;
            return WaitResult::kTimeout;
        };
    }));
    // The argument is in seconds: 3000000 s are 3000000000 ms, more than a signed 32-bit wait can
    // hold.
    ASSERT_EQ(halvik_Set_Timeout(3000000), RC_OK);
    ASSERT_EQ(SendText("CMD"), RC_OK);
    EXPECT_EQ(halvik_WaitCmdResp(nullptr), RC_TIMEOUT);
    // The first turn takes the maximum and the second the rest, 852516353 ms; together they make
    // 3000000000.
    EXPECT_EQ(g_waits, (std::vector<int32_t>{2147483647, 3000000000 - 2147483647}));
    EXPECT_STREQ(DefaultSession().failure.text, "no reply byte within 3000000000 ms");
}

// The 32 exports' send waits as long as the server takes to read.
TEST_F(TransportFaultTest, ASendTheServerReadsSlowlyWaitsAsLongAsItTakes) {
    server_.ExpectCommand();
    // 8388608 bytes, meant to be more than the socket buffers take at once, so the send has to
    // wait for the reader.
    const std::string command(8 << 20, 'x');
    EXPECT_EQ(halvik_SendCmd(command.data(), static_cast<int32_t>(command.size())), RC_OK);
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Commands().at(0).size(), command.size());
}

TEST_F(TransportFaultTest, AFailedWaitToSendIsASendFailure) {
    // A peer that never reads: the buffers fill and the send has to wait.
    std::uint16_t port = 0;
    // Nothing here accepts the connection. The system completes it from the listen queue, so the
    // connect succeeds although nobody will read.
    const halvik::testing::net::Handle listener = halvik::testing::net::ListenLoopback(&port);
    ASSERT_EQ(halvik_Connect("127.0.0.1", port), RC_OK);
    // Installed after the connect, so that the send alone meets the failing wait.
    Install(Faulty([](SocketOps& o) {
        o.wait = [](SocketHandle, int, int32_t, halvik::platform::WaitStyle) { return WaitResult::kFailed; };
        o.last_error = [] { return 0; };
    }));
    const std::string command(32 << 20, 'x');
    EXPECT_EQ(halvik_SendCmd(command.data(), static_cast<int32_t>(command.size())), RC_SOCKET_ERROR);
    // The cause names the send, the step the caller asked for, and not the wait inside it.
    EXPECT_STREQ(DefaultSession().failure.text, "cannot send to the server");
    Restore();
    EXPECT_TRUE(Connected());
    halvik_Disconnect();
    halvik::testing::net::Close(listener);
}

#if !defined(_WIN32)
// The longest command a frame can carry is 2^31 - 3 bytes. The text lies in
// pages never written, so it costs no memory, and its frame's allocation
// is made to fail.
TEST_F(TransportFaultTest, TheLongestCommandIsTriedAndOneByteMoreIsRefused) {
    // STX and ETX add two bytes, which makes a frame of 2147483647, the largest int32_t.
    constexpr std::size_t kLongest = 2147483645;
    // One byte more than the longest command, so that the refused length below also describes
    // readable memory.
    void* text = mmap(nullptr, kLongest + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(text, MAP_FAILED);
    // Fails requests of this size or more; smaller ones still succeed.
    halvik::mem::SetFailureHook([](uint64_t, size_t size, void*) { return size >= kLongest; }, nullptr);
    EXPECT_EQ(halvik_SendCmd(static_cast<const char*>(text), static_cast<int32_t>(kLongest)), RC_OUT_OF_MEMORY);
    // The number is the size of the frame, not of the text: 2147483645 plus the two framing bytes.
    EXPECT_STREQ(DefaultSession().failure.text, "out of memory for a command of 2147483647 bytes");
    // 2147483646 still fits an int32_t, so the call gets a positive length and refuses it for the
    // frame it would need.
    EXPECT_EQ(halvik_SendCmd(static_cast<const char*>(text), static_cast<int32_t>(kLongest + 1)), RC_BAD_PARAMETER);
    EXPECT_STREQ(DefaultSession().failure.text, "command text too long");
    halvik::mem::SetFailureHook(nullptr, nullptr);
    munmap(text, kLongest + 1);
    EXPECT_TRUE(Connected());
}
#endif

// ---- Allocation faults ------------------------------------------------

bool FailAll(uint64_t, size_t, void*) { return true; }

// A command whose frame can't be allocated must change nothing: the connection, the stored reply
// and the block count stay as they were.
TEST_F(TransportFaultTest, FrameAllocationFails) {
    server_.Reply("FIRST").Reply("SECOND");
    ASSERT_EQ(SendText("A"), RC_OK);
    ASSERT_EQ(halvik_WaitCmdResp(nullptr), RC_OK);
    const int64_t live = halvik::mem::LiveBlocks();

    halvik::mem::SetFailureHook(FailAll, nullptr);
    EXPECT_EQ(SendText("B"), RC_OUT_OF_MEMORY);
    halvik::mem::SetFailureHook(nullptr, nullptr);
    EXPECT_EQ(halvik::mem::LiveBlocks(), live);
    EXPECT_TRUE(Connected());
    EXPECT_EQ(PayloadText(), "FIRST");

    // B never reached the server, so its second scripted reply answers C.
    ASSERT_EQ(SendText("C"), RC_OK);
    ASSERT_EQ(halvik_WaitCmdResp(nullptr), RC_OK);
    EXPECT_EQ(PayloadText(), "SECOND");
    EXPECT_EQ(server_.Commands(), (std::vector<std::string>{"A", "C"}));
}

// Here the memory runs out on the receiving side. The old response is given up, but the reply
// stays in the socket.
TEST_F(TransportFaultTest, ResponseBufferCannotGrow) {
    server_.Reply("FIRST").Reply("SECOND");
    ASSERT_EQ(SendText("A"), RC_OK);
    ASSERT_EQ(halvik_WaitCmdResp(nullptr), RC_OK);
    const int64_t live = halvik::mem::LiveBlocks();

    ASSERT_EQ(SendText("B"), RC_OK);
    // Waits until the server has answered, so that the hook is met while taking the reply.
    ASSERT_TRUE(server_.WaitDone());
    halvik::mem::SetFailureHook(FailAll, nullptr);
    int32_t length = -7;
    EXPECT_EQ(halvik_WaitCmdResp(&length), RC_OUT_OF_MEMORY);
    halvik::mem::SetFailureHook(nullptr, nullptr);
    EXPECT_EQ(length, -7);
    // One block fewer than before: the storage that held FIRST was freed, not kept.
    EXPECT_EQ(halvik::mem::LiveBlocks(), live - 1) << "storage not released";
    EXPECT_EQ(halvik_Get_RespLen(), 0);
    EXPECT_TRUE(Connected());

    // The reply was left unread: the next wait takes it.
    EXPECT_EQ(halvik_WaitCmdResp(&length), RC_OK);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(PayloadText(), "SECOND");
}

}  // namespace
