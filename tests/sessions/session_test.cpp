// The session interface: sessions apart from each other and from the 32
// exports, millisecond time-outs, the cause of a failure, and full-width
// samples.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#include "halvik.h"
#include "halvik_session.h"
#include "support/deadlines.h"
#include "support/scripted_server.h"
#include "support/test_sockets.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using halvik::testing::Lines;
using halvik::testing::Millis;
using halvik::testing::Scaled;
using halvik::testing::ScriptedServer;

// A session that goes when the test does.
class Session {
public:
    Session() { EXPECT_EQ(halvik_Session_Create(&handle_), RC_OK); }
    ~Session() { halvik_Session_Destroy(handle_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    operator halvik_session*() const { return handle_; }

private:
    halvik_session* handle_ = nullptr;
};

struct Cause {
    std::int32_t result;
    std::int32_t os_error;
    std::string text;
};

Cause LastError(const Session& session) {
    char text[300];
    std::int32_t os_error = -1, length = -1;
    const std::int32_t result = halvik_Session_LastError(session, &os_error, text, sizeof text, &length);
    return {result, os_error, length > 0 ? std::string(text, static_cast<std::size_t>(length)) : ""};
}

std::string Response(const Session& session) {
    char text[200];
    std::int32_t length = 0;
    EXPECT_EQ(halvik_Session_Get_Response(session, text, sizeof text, &length), RC_OK);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::int32_t Connect(const Session& session, const ScriptedServer& server) {
    return halvik_Session_Connect(session, "127.0.0.1", server.port());
}

TEST(Sessions, TwoSessionsOnTwoServersKeepTheirOwnReplies) {
    ScriptedServer first, second;
    first.Reply("OK GET STATUS SCRIPT=RUN DO=IDLE").Reply("OK RESET");
    second.Reply(Lines({"OK GET DEVICES COUNT=1", "DEV1=scope:A:ready"})).Reply("OK GET STATUS SCRIPT=STOP DO=RUN");
    Session a, b;
    ASSERT_EQ(Connect(a, first), RC_OK);
    ASSERT_EQ(Connect(b, second), RC_OK);

    std::int32_t script = 0, doing = 0, count = 0;
    EXPECT_EQ(halvik_Session_GET_STATUS(a, &script, &doing), RC_OK);
    EXPECT_EQ(halvik_Session_GET_DEVICES(b, &count), RC_OK);
    EXPECT_EQ(script, RS_RUN);
    EXPECT_EQ(doing, RS_IDLE);
    EXPECT_EQ(count, 1);

    // Each accessor reads its own session's reply.
    char text[32];
    std::int32_t identifier = 0, copied = 0;
    EXPECT_EQ(halvik_Session_Get_DeviceInfo(b, 1, &identifier, text, sizeof text, &copied), RC_OK);
    EXPECT_EQ(identifier, 'A');
    EXPECT_EQ(halvik_Session_Get_DeviceInfo(a, 1, &identifier, text, sizeof text, &copied), RC_NOT_FOUND);
    EXPECT_EQ(Response(a), "OK GET STATUS SCRIPT=RUN DO=IDLE");

    // Closing one leaves the other connected, and the 32 exports untouched.
    halvik_Session_Disconnect(a);
    EXPECT_EQ(halvik_Session_RESET(a), RC_NOT_CONNECTED);
    EXPECT_EQ(halvik_Session_GET_STATUS(b, &script, &doing), RC_OK);
    EXPECT_EQ(script, RS_STOP);
    EXPECT_EQ(Response(b), "OK GET STATUS SCRIPT=STOP DO=RUN");
    EXPECT_EQ(halvik_Get_RespLen(), 0);
    EXPECT_EQ(halvik_RESET(), RC_NOT_CONNECTED);
    ASSERT_TRUE(second.WaitDone());
    EXPECT_EQ(first.Commands(), (std::vector<std::string>{"GET STATUS"}));
    EXPECT_EQ(second.Commands(), (std::vector<std::string>{"GET DEVICES", "GET STATUS"}));
}

TEST(Sessions, MissingSessionIsRefused) {
    std::int32_t value = 7;
    EXPECT_EQ(halvik_Session_Create(nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_GET_STATUS(nullptr, &value, &value), RC_BAD_PARAMETER);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(halvik_Session_Get_RespLen(nullptr), 0);
    EXPECT_EQ(halvik_Session_LastError(nullptr, &value, nullptr, 0, &value), RC_BAD_PARAMETER);
    halvik_Session_Disconnect(nullptr);
    halvik_Session_Destroy(nullptr);
}

TEST(Sessions, TimeOutInMilliseconds) {
    ScriptedServer silent;
    silent.ExpectCommand();
    Session session;
    EXPECT_EQ(halvik_Session_SetTimeoutMs(session, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_SetTimeoutMs(session, 300), RC_OK);
    ASSERT_EQ(Connect(session, silent), RC_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(halvik_Session_RESET(session), RC_TIMEOUT);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(waited.count(), 300);
    EXPECT_LE(waited.count(), (Millis(300) + Scaled(Millis(300))).count());
    const Cause cause = LastError(session);
    EXPECT_EQ(cause.result, RC_TIMEOUT);
    EXPECT_EQ(cause.text, "no reply byte within 300 ms");
    EXPECT_EQ(cause.os_error, 0);
}

TEST(Sessions, CauseOfEachFailure) {
    Session session;
    // Refused: a port held bound, on which nothing listens.
    std::uint16_t port = 0;
    const halvik::testing::net::Handle held = halvik::testing::net::BoundLoopback(&port);
    ASSERT_NE(held, halvik::testing::net::kInvalid);
    EXPECT_EQ(halvik_Session_Connect(session, "127.0.0.1", port), RC_SOCKET_ERROR);
    Cause cause = LastError(session);
    EXPECT_EQ(cause.result, RC_SOCKET_ERROR);
    EXPECT_EQ(cause.text, "connection refused by 127.0.0.1:" + std::to_string(port));
    EXPECT_NE(cause.os_error, 0);
    halvik::testing::net::Close(held);

    EXPECT_EQ(halvik_Session_Connect(session, "no-such-host.invalid", 7000), RC_SOCKET_ERROR);
    EXPECT_EQ(LastError(session).text, "no IPv4 address for host 'no-such-host.invalid'");

    ScriptedServer server;
    server.ExpectCommand().Close();
    ASSERT_EQ(Connect(session, server), RC_OK);
    EXPECT_EQ(LastError(session).result, RC_OK);
    EXPECT_EQ(LastError(session).text, "");
    EXPECT_EQ(halvik_Session_RESET(session), RC_SOCKET_ERROR);
    cause = LastError(session);
    EXPECT_EQ(cause.text, "server closed the connection");
    EXPECT_EQ(cause.os_error, 0);

    EXPECT_EQ(halvik_Session_RESET(session), RC_NOT_CONNECTED);
    EXPECT_EQ(LastError(session).text, "not connected");
}

TEST(Sessions, CauseOfAServerErrorIsItsText) {
    ScriptedServer server;
    server.Reply("ERROR Device busy\r\nretry later").Reply("OK GET STATUS");
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    EXPECT_EQ(halvik_Session_RESET(session), RC_SERVER_ERROR);
    EXPECT_EQ(LastError(session).text, "server error: Device busy");
    EXPECT_EQ(halvik_Session_RESET(session), RC_COMMAND_MISMATCH);
    EXPECT_EQ(LastError(session).result, RC_COMMAND_MISMATCH);
    EXPECT_FALSE(LastError(session).text.empty());
}

TEST(Sessions, LastErrorCopiesItsTextBounded) {
    Session session;
    EXPECT_EQ(halvik_Session_RESET(session), RC_NOT_CONNECTED);
    char text[4] = {'#', '#', '#', '#'};
    std::int32_t os_error = -1, length = 0;
    EXPECT_EQ(halvik_Session_LastError(session, &os_error, text, 3, &length), RC_NOT_CONNECTED);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(std::string(text, 4), "not#");
    EXPECT_EQ(halvik_Session_LastError(session, &os_error, nullptr, 1, &length), RC_BAD_PARAMETER);
}

#if !defined(_WIN32)
// With no descriptor left no socket can be made: the exports say out of
// memory, and the session's last error gives the real cause.
TEST(Sessions, SocketThatCannotBeCreatedNamesTheCause) {
    Session session;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor below the lowest free one is taken: a limit there
    // leaves none to make.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::int32_t session_rc = halvik_Session_Connect(session, "127.0.0.1", 7000);
    const Cause cause = LastError(session);
    const std::int32_t export_rc = halvik_Connect("127.0.0.1", 7000);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(session_rc, RC_OUT_OF_MEMORY);
    EXPECT_EQ(cause.result, RC_OUT_OF_MEMORY);
    EXPECT_EQ(cause.text, "cannot create a socket: too many open files");
    EXPECT_EQ(cause.os_error, EMFILE);
    EXPECT_EQ(export_rc, RC_OUT_OF_MEMORY);
}

// A listener whose queue is full answers no further SYN, so a connect to
// it never finishes by itself.
TEST(Sessions, ConnectWaitsAtMostTheTimeOut) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int port = ntohs(address.sin_port);
    std::vector<Session> fillers(4);
    for (Session& filler : fillers) {
        halvik_Session_SetTimeoutMs(filler, 100);
        halvik_Session_Connect(filler, "127.0.0.1", port);
    }
    Session session;
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session, 200), RC_OK);
    EXPECT_EQ(halvik_Session_Connect(session, "127.0.0.1", port), RC_SOCKET_ERROR);
    EXPECT_EQ(LastError(session).text, "no answer from 127.0.0.1:" + std::to_string(port) + " within 200 ms");
    ::close(listener);
}
#endif

// ---- Full-width samples -----------------------------------------------

struct WideCase {
    const char* name;
    std::int32_t width;
    std::string digits;  // the samples back to back
    std::string checksum;
    std::vector<std::int32_t> whole;   // what the 32-bit twin stores
    std::vector<std::int16_t> low16;   // what the 16-bit twin stores
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class WideSampleTest : public ::testing::TestWithParam<WideCase> {};

std::string BlockReply(const WideCase& c) {
    const std::size_t count = c.whole.size();
    return Lines({"OK DEV WAVEBLOCK=1:1",
                  "BLOCK=" + std::to_string(count) + ":" + std::to_string(c.width) + ":" + c.checksum,
                  ">" + c.digits});
}

TEST_P(WideSampleTest, StoresWholeValuesBesideTheLow16Bits) {
    const WideCase& c = GetParam();
    ScriptedServer server;
    server.Reply(BlockReply(c)).Reply(BlockReply(c));
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    std::vector<std::int32_t> whole(c.whole.size() + 1, 0x5A5A5A5A);
    std::int32_t count = -1;
    EXPECT_EQ(halvik_Session_DEV_GET_WAVEBLOCK32(session, 'A', 1, 1, whole.data(),
                                                 static_cast<std::int32_t>(c.whole.size()), &count),
              RC_OK);
    EXPECT_EQ(count, static_cast<std::int32_t>(c.whole.size()));
    whole.pop_back();
    EXPECT_EQ(whole, c.whole);
    std::vector<std::int16_t> low(c.low16.size(), 0x5A5A);
    EXPECT_EQ(halvik_Session_DEV_GET_WAVEBLOCK(session, 'A', 1, 1, low.data(), static_cast<std::int32_t>(low.size()),
                                               &count),
              RC_OK);
    EXPECT_EQ(low, c.low16);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, WideSampleTest,
    ::testing::Values(
        WideCase{"Bits17", 17, "FFFF0001", "0", {65535, 1}, {-1, 1}},
        WideCase{"Bits20", 20, "800007FFFFFFFFF", "FFFE", {-524288, 524287, -1}, {0, -1, -1}},
        WideCase{"Bits24", 24, "8000007FFFFFFFFFFF000001", "FFFF",
                 {-8388608, 8388607, -1, 1}, {0, -1, -1, 1}},
        WideCase{"Bits32", 32, "800000007FFFFFFFFFFFFFFF00000001", "FFFF",
                 {INT32_MIN, INT32_MAX, -1, 1}, {0, -1, -1, 1}},
        // Wider: the low 32 bits are the last 8 digits; the checksum still
        // takes the first 8 (0x12345678 + 0x00000000).
        WideCase{"Bits40", 40, "12345678AB0000000001", "5678", {0x345678AB, 1}, {0x5678, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WideSamples, WholeWaveformAtFullWidth) {
    ScriptedServer server;
    server.Reply(Lines({"OK DEV WAVEINFO=3", "INFO=0.5:4:1:0:24:0", "BLOCKS=2"}))
        .Reply(Lines({"OK DEV WAVEBLOCK=3:1", "BLOCK=2:24:FFFF", ">800000 7FFFFF"}))
        .Reply(Lines({"OK DEV WAVEBLOCK=3:2", "BLOCK=2:24:0", ">FFFFFF", ">000001"}));
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    std::vector<std::int32_t> samples(8, 0);
    std::int32_t count = 0;
    EXPECT_EQ(halvik_Session_Get_WaveformData32(session, 'A', 3, samples.data(), 8, &count), RC_OK);
    EXPECT_EQ(count, 4);
    samples.resize(4);
    EXPECT_EQ(samples, (std::vector<std::int32_t>{-8388608, 8388607, -1, 1}));
}

TEST(WideSamples, WideDigitsBeyondTheFirstEightAreChecked) {
    ScriptedServer server;
    server.Reply(Lines({"OK DEV WAVEBLOCK=1:1", "BLOCK=1:40:5678", ">12345678ab"}));
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    std::int32_t sample = 0, count = -1;
    EXPECT_EQ(halvik_Session_DEV_GET_WAVEBLOCK32(session, 'A', 1, 1, &sample, 1, &count), RC_BAD_SAMPLE_DATA);
    EXPECT_EQ(count, 0);
}

}  // namespace
