// The session interface: sessions apart from each other and from the 32
// exports, millisecond time-outs, the cause of a failure, and full-width
// samples.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "halvik.h"
#include "halvik_session.h"
#include "platform/socket_api.h"
#include "support/deadlines.h"
#include "support/full_listener.h"
#include "support/scripted_server.h"
#include "support/session_handle.h"
#include "support/test_sockets.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace {

using halvik::testing::Cause;
using halvik::testing::LastError;
using halvik::testing::Lines;
using halvik::testing::Millis;
using halvik::testing::Scaled;
using halvik::testing::ScriptedServer;
using halvik::testing::Session;

// The length starts at 0, and one that is not above 0 gives an empty string, so a call that fails
// never has its result built from the uninitialised buffer. A reply longer than the 200 bytes
// cannot come back whole, so replies compared through this helper have to be shorter.
std::string Response(const Session& session) {
    char text[200];
    std::int32_t length = 0;
    EXPECT_EQ(halvik_Session_Get_Response(session, text, sizeof text, &length), RC_OK);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// Hands the result code back unchecked, so that a test can put it in an ASSERT and stop there:
// what follows a failed connect would only report the same fault again under other names.
std::int32_t Connect(const Session& session, const ScriptedServer& server) {
    return halvik_Session_Connect(session, "127.0.0.1", server.port());
}

TEST(Sessions, TwoSessionsOnTwoServersKeepTheirOwnReplies) {
    ScriptedServer first, second;
    // The second reply is left unplayed. The RESET further down comes after the disconnect and is
    // refused before it reaches the server, which is why the test asks only the other server
    // whether its script is done.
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
    // Device 1 is looked up in the reply the session holds, with no new command sent. For b that
    // is DEV1=scope:A:ready, hence the identifier 'A'; the last reply of a is a status line with
    // no DEV1 in it, so the same question gives RC_NOT_FOUND.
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
    // The plain exports have a connection and a reply of their own. Both checks hold only while no
    // earlier test in the same process has left those exports connected or holding a reply.
    EXPECT_EQ(halvik_Get_RespLen(), 0);
    EXPECT_EQ(halvik_RESET(), RC_NOT_CONNECTED);
    ASSERT_TRUE(second.WaitDone());
    // The lists of received commands show that each command went to its own server, and that the
    // refused RESET put nothing on the wire.
    EXPECT_EQ(first.Commands(), (std::vector<std::string>{"GET STATUS"}));
    EXPECT_EQ(second.Commands(), (std::vector<std::string>{"GET DEVICES", "GET STATUS"}));
}

TEST(Sessions, MissingSessionIsRefused) {
    // The 7 is a marker: a call refused for its missing session must leave the caller's outputs as
    // they were.
    std::int32_t value = 7;
    EXPECT_EQ(halvik_Session_Create(nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_GET_STATUS(nullptr, &value, &value), RC_BAD_PARAMETER);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(halvik_Session_Get_RespLen(nullptr), 0);
    EXPECT_EQ(halvik_Session_LastError(nullptr, &value, nullptr, 0, &value), RC_BAD_PARAMETER);
    // There is no result to compare for these two. The test asks only that they come back from a
    // null session.
    halvik_Session_Disconnect(nullptr);
    halvik_Session_Destroy(nullptr);
    EXPECT_EQ(halvik_Session_Socket(nullptr), -1);
    EXPECT_EQ(halvik_Session_Wants(nullptr, &value, &value), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_SetNonBlocking(nullptr, 1), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_SetCallLimitMs(nullptr, 1), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_SetTrace(nullptr, nullptr, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_SetProgress(nullptr, nullptr, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_SetTraceStates(nullptr, 1), RC_BAD_PARAMETER);
    Session session;
    // With a live session, each output is left out in turn, so a check on just one of the two
    // pointers would not pass.
    EXPECT_EQ(halvik_Session_Wants(session, nullptr, &value), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_Wants(session, &value, nullptr), RC_BAD_PARAMETER);
}

// A host name longer than any cause holds is cut in the cause, and in the
// connection's copy of it, not beyond: the session's time-out is intact.
TEST(Sessions, ALongHostNameIsCutInTheCause) {
    Session session;
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session, 200), RC_OK);
    // As a single label of 400 characters the name is far over the 63 that DNS allows, so it
    // cannot resolve. The fixed words before it take 21 characters, which leaves 234 for the name
    // in a cause of 255; the rest and the closing quote are cut.
    const std::string host(400, 'h');
    EXPECT_EQ(halvik_Session_Connect(session, host.c_str(), 7000), RC_SOCKET_ERROR);
    const Cause cause = LastError(session);
    EXPECT_EQ(cause.text.rfind("cannot resolve host 'hhh", 0), 0u);
    EXPECT_EQ(cause.text.size(), 255u);

    ScriptedServer silent;
    // The server takes the command and stays silent. The 200 ms set before the long name must
    // still be in force and be quoted in the cause; a copy running past its buffer could have
    // changed it.
    silent.ExpectCommand();
    ASSERT_EQ(Connect(session, silent), RC_OK);
    EXPECT_EQ(halvik_Session_RESET(session), RC_TIMEOUT);
    EXPECT_EQ(LastError(session).text, "no reply byte within 200 ms; connection closed");
}

// Host text can never end the frame early.
TEST(Sessions, ACommandTextWithAFrameByteIsRefused) {
    ScriptedServer server;
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    // The session is connected first so that the refusal can only be about the text. The byte 0x03
    // is ETX, and no system call has failed, so the error number stays 0.
    EXPECT_EQ(halvik_Session_DO(session, "a\x03"), RC_ILLEGAL_CHARACTER);
    const Cause cause = LastError(session);
    EXPECT_EQ(cause.text, "command text holds STX or ETX");
    EXPECT_EQ(cause.os_error, 0);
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
    // The cast to milliseconds rounds down, so a wait of 299.9 ms counts as 299 and fails: the
    // time-out may run late, within the allowance below, but not early. The steady clock keeps
    // changes of the system time out of the measurement.
    EXPECT_GE(waited.count(), 300);
    EXPECT_LE(waited.count(), (Millis(300) + Scaled(Millis(300))).count());
    const Cause cause = LastError(session);
    EXPECT_EQ(cause.result, RC_TIMEOUT);
    EXPECT_EQ(cause.text, "no reply byte within 300 ms; connection closed");
    EXPECT_EQ(cause.os_error, 0);
}

TEST(Sessions, CauseOfEachFailure) {
    Session session;
    // Refused: a port held bound, on which nothing listens.
    std::uint16_t port = 0;
    // The handle stays open until the refusal has been checked. Closed earlier, the port could go
    // to another process that does listen on it, and the connect would succeed.
    const halvik::testing::net::Handle held = halvik::testing::net::BoundLoopback(&port);
    ASSERT_NE(held, halvik::testing::net::kInvalid);
    EXPECT_EQ(halvik_Session_Connect(session, "127.0.0.1", port), RC_SOCKET_ERROR);
    Cause cause = LastError(session);
    EXPECT_EQ(cause.result, RC_SOCKET_ERROR);
    EXPECT_EQ(cause.text, "connection refused by 127.0.0.1:" + std::to_string(port));
    EXPECT_NE(cause.os_error, 0);
    halvik::testing::net::Close(held);

    // The top-level name .invalid is reserved and is not given out, so this lookup fails on a
    // machine with a network as well as on one without.
    EXPECT_EQ(halvik_Session_Connect(session, "no-such-host.invalid", 7000), RC_SOCKET_ERROR);
    EXPECT_EQ(LastError(session).text, "cannot resolve host 'no-such-host.invalid'");

    ScriptedServer server;
    // The server reads one command and closes without a reply. An orderly close reaches the client
    // as the end of the stream and not as a failed call, so the cause has a text but no error
    // number.
    server.ExpectCommand().Close();
    ASSERT_EQ(Connect(session, server), RC_OK);
    // A connect that succeeds wipes the cause left by the failed lookup before it.
    EXPECT_EQ(LastError(session).result, RC_OK);
    EXPECT_EQ(LastError(session).text, "");
    EXPECT_EQ(halvik_Session_RESET(session), RC_SOCKET_ERROR);
    cause = LastError(session);
    EXPECT_EQ(cause.text, "server closed the connection");
    EXPECT_EQ(cause.os_error, 0);

    EXPECT_EQ(halvik_Session_RESET(session), RC_NOT_CONNECTED);
    EXPECT_EQ(LastError(session).text, "not connected");
}

// A cause is the last call's alone: a refused connect's error number does
// not outlive it, whatever comes next.
TEST(Sessions, ACauseLastsUntilTheNextCall) {
    Session session;
    std::uint16_t port = 0;
    const halvik::testing::net::Handle held = halvik::testing::net::BoundLoopback(&port);
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", port), RC_SOCKET_ERROR);
    // This has to be a real error number to begin with; if it were 0 already, the checks for 0
    // after the next call would prove nothing.
    ASSERT_NE(LastError(session).os_error, 0);
    EXPECT_EQ(halvik_Session_SetTimeoutMs(session, 0), RC_BAD_PARAMETER);
    Cause cause = LastError(session);
    EXPECT_EQ(cause.result, RC_BAD_PARAMETER);
    EXPECT_EQ(cause.os_error, 0);

    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", port), RC_SOCKET_ERROR);
    // The first half replaced the cause by a call that failed; here a call that succeeds must
    // clear it as well, text included. The port is still held, so the connect before it was
    // refused in the same way as the first.
    EXPECT_EQ(halvik_Session_SetTimeoutMs(session, 100), RC_OK);
    cause = LastError(session);
    EXPECT_EQ(cause.result, RC_OK);
    EXPECT_EQ(cause.os_error, 0);
    EXPECT_EQ(cause.text, "");
    halvik::testing::net::Close(held);
}

// Running out of memory has no error number, whatever the last system call
// left behind.
TEST(Sessions, ACommandFrameWithoutMemoryGivesNoErrorNumber) {
    ScriptedServer server;
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    // From here on each allocation that asks the hook fails, and errno is set to EPERM on the way.
    // A session that simply copied errno into its cause would report that number, where 0 is
    // expected.
    halvik::mem::SetFailureHook(
        [](std::uint64_t, std::size_t, void*) {
            errno = EPERM;
            return true;
        },
        nullptr);
    const std::int32_t rc = halvik_Session_RESET(session);
    // The hook is taken out before the result is checked or the cause is read, so that only the
    // RESET runs short of memory.
    halvik::mem::SetFailureHook(nullptr, nullptr);
    EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
    const Cause cause = LastError(session);
    EXPECT_EQ(cause.os_error, 0);
    // The 7 bytes are the five letters of RESET and the two frame bytes around them, STX and ETX.
    EXPECT_EQ(cause.text, "out of memory for a command of 7 bytes");
}

// The native table with some operations replaced, installed for the
// life of the object.
class ReplacedSockets {
public:
    template <typename Change>
    explicit ReplacedSockets(Change change) : ops_(halvik::platform::NativeSocketOps()) {
        change(ops_);
        // The library is given the address of the member, not of a temporary, so the table must
        // stay in place while it is installed; the destructor takes it out before the member goes.
        // Use one such object at a time: the end of an inner one would also uninstall the table of
        // the outer one.
        halvik::platform::SetSocketOps(&ops_);
    }
    ~ReplacedSockets() { halvik::platform::SetSocketOps(nullptr); }

private:
    halvik::platform::SocketOps ops_;
};

// The functions put into the table capture nothing, so what they count is kept outside them. The
// test sets the counter back to 0 before each use.
int g_sends = 0;
#if defined(_WIN32)
constexpr int kResetByPeer = 10054;  // WSAECONNRESET
#else
constexpr int kResetByPeer = ECONNRESET;
#endif

// A command of which part went out is half a command on the server's side:
// the connection goes. One that went out not at all leaves it.
TEST(Sessions, ACommandCutShortClosesTheConnection) {
    ScriptedServer server;
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    {
        g_sends = 0;
        const ReplacedSockets replaced([](halvik::platform::SocketOps& ops) {
            // The first send passes one byte to the real socket and each later one fails. Of the 7
            // bytes of the RESET frame, one is out and six are left when the error comes, so the
            // server already holds the start of a command.
            ops.send = [](halvik::platform::SocketHandle socket, const char* data, std::int32_t) {
                return ++g_sends == 1 ? halvik::platform::NativeSocketOps().send(socket, data, 1) : -1;
            };
            // The real socket is in order and has no error to show, so the number that goes with
            // the made-up failure has to be supplied too.
            ops.last_error = [] { return kResetByPeer; };
        });
        EXPECT_EQ(halvik_Session_RESET(session), RC_SOCKET_ERROR);
    }
    EXPECT_EQ(LastError(session).text, "cannot send to the server: connection reset by peer; connection closed");
    EXPECT_EQ(halvik_Session_Socket(session), -1);

    // The native table is back when this runs, so the new connection is a real one. This time the
    // very first send fails, the server has seen nothing of the command, and both the socket and
    // the cause without "connection closed" show that the session is kept.
    ASSERT_EQ(Connect(session, server), RC_OK);
    {
        const ReplacedSockets replaced([](halvik::platform::SocketOps& ops) {
            ops.send = [](halvik::platform::SocketHandle, const char*, std::int32_t) { return -1; };
            ops.last_error = [] { return kResetByPeer; };
        });
        EXPECT_EQ(halvik_Session_RESET(session), RC_SOCKET_ERROR);
    }
    EXPECT_EQ(LastError(session).text, "cannot send to the server: connection reset by peer");
    EXPECT_NE(halvik_Session_Socket(session), -1);
}

int g_waits = 0;

// A connect the platform makes at once needs no wait.
TEST(Sessions, AConnectMadeAtOnceNeedsNoWait) {
    ScriptedServer server;
    server.Reply("OK GET STATUS SCRIPT=RUN DO=IDLE");
    Session session;
    g_waits = 0;
    {
        const ReplacedSockets replaced([](halvik::platform::SocketOps& ops) {
            // The native connect may still be under way when it returns. This one waits for the
            // socket to become writable and then reports the final state, so the session sees a
            // connect that is finished at once, on any platform.
            ops.connect = [](halvik::platform::SocketHandle socket, const halvik::platform::Address& address,
                             std::uint16_t port) {
                const halvik::platform::SocketOps& native = halvik::platform::NativeSocketOps();
                if (native.connect(socket, address, port) == halvik::platform::ConnectResult::kFailed) {
                    return halvik::platform::ConnectResult::kFailed;
                }
                // This goes to the native table directly and so past the counter; only waits made
                // by the session itself are counted.
                native.wait(socket, halvik::platform::kWritable, 5000, halvik::platform::WaitStyle::kPlain);
                return native.connect_state(socket);
            };
            ops.wait = [](halvik::platform::SocketHandle socket, int events, std::int32_t milliseconds,
                          halvik::platform::WaitStyle style) {
                ++g_waits;
                return halvik::platform::NativeSocketOps().wait(socket, events, milliseconds, style);
            };
        });
        EXPECT_EQ(Connect(session, server), RC_OK);
        // Checked before the native table returns, and before the status call, which has to wait
        // for its reply.
        EXPECT_EQ(g_waits, 0);
    }
    std::int32_t script = 0, doing = 0;
    EXPECT_EQ(halvik_Session_GET_STATUS(session, &script, &doing), RC_OK);
    EXPECT_EQ(script, RS_RUN);
}

// Commands whose replies would pass each other's checks: the late reply
// of the first would be taken for the second's. A session drops the
// connection when the first times out, so the late reply cannot come in.
struct LatePair {
    const char* name;
    // Both members return just the result code; values the calls store go to locals and are
    // dropped. The reply of the first command is not kept, because the server never sends one.
    std::function<std::int32_t(halvik_session*)> first;
    std::function<std::int32_t(halvik_session*)> second;
    std::string second_reply;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const LatePair& pair, std::ostream* os) { *os << pair.name; }

std::vector<LatePair> LatePairs() {
    const auto status = [](halvik_session* s) {
        std::int32_t script = 0, doing = 0;
        return halvik_Session_GET_STATUS(s, &script, &doing);
    };
    const auto devices = [](halvik_session* s) {
        std::int32_t count = 0;
        return halvik_Session_GET_DEVICES(s, &count);
    };
    const auto log = [](halvik_session* s) {
        std::int32_t count = 0;
        return halvik_Session_GET_LOG(s, nullptr, &count);
    };
    // Paired with itself below. Two requests for the next event are the same command, so nothing
    // in a late reply could tell which of the two it was meant for.
    const auto event = [](halvik_session* s) {
        std::int32_t number = 0, type = 0, length = 0;
        char text[8];
        return halvik_Session_DEV_GET_EVENT(s, 'A', ES_NEXT, &number, &type, text, sizeof text, &length);
    };
    const auto script = [](halvik_session* s) { return halvik_Session_SCRIPT_Ctrl(s, SA_RUN); };
    const auto source = [](halvik_session* s) { return halvik_Session_SCRIPT_SOURCE(s, "a.scr"); };
    const std::string devices_reply = Lines({"OK GET DEVICES COUNT=1", "DEV1=scope:A:ready"});
    const std::string event_reply = Lines({"OK DEV EVENT=3", "TYPE=1:X"});
    return {
        {"StatusThenDevices", status, devices, devices_reply},
        {"DevicesThenStatus", devices, status, "OK GET STATUS SCRIPT=RUN DO=IDLE"},
        {"LogThenDevices", log, devices, devices_reply},
        {"EventThenEvent", event, event, event_reply},
        {"ScriptThenSource", script, source, "OK SCRIPT"},
    };
}

class LateReplyTest : public ::testing::TestWithParam<LatePair> {};

TEST_P(LateReplyTest, NeverAnswersTheNextCommand) {
    const LatePair& pair = GetParam();
    ScriptedServer server;
    // The first command's reply has not come when its time is up; its
    // connection goes with it, and the server answers the second on the
    // next one.
    server.ExpectCommand();
    server.Reply(pair.second_reply);
    Session session;
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session, 100), RC_OK);
    ASSERT_EQ(Connect(session, server), RC_OK);
    EXPECT_EQ(pair.first(session), RC_TIMEOUT);
    EXPECT_EQ(LastError(session).text, "no reply byte within 100 ms; connection closed");
    // The second command must fail here and not reconnect by itself; a new connection is made only
    // by the explicit connect below.
    EXPECT_EQ(pair.second(session), RC_NOT_CONNECTED);
    // Waits until the server has seen the first connection end, so that the next part of its
    // script is played on the new one.
    ASSERT_TRUE(server.WaitClosedByClient(1));
    // The 100 ms only served to make the first command run out quickly. The second is meant to
    // succeed, and the longer time keeps a slow machine from failing it.
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session, 5000), RC_OK);
    ASSERT_EQ(Connect(session, server), RC_OK);
    EXPECT_EQ(pair.second(session), RC_OK);
    EXPECT_EQ(Response(session), pair.second_reply);
}

// The name becomes part of the test's name, so it has to be unique in the list and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sessions, LateReplyTest, ::testing::ValuesIn(LatePairs()),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(Sessions, CauseOfAServerErrorIsItsText) {
    ScriptedServer server;
    // Only the first line of an error reply goes into the cause; "retry later" is left out. The
    // second reply is read without a new connect, so a server error must leave the connection
    // open.
    server.Reply("ERROR Device busy\r\nretry later").Reply("OK GET STATUS");
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    EXPECT_EQ(halvik_Session_RESET(session), RC_SERVER_ERROR);
    EXPECT_EQ(LastError(session).text, "server error: Device busy");
    EXPECT_EQ(halvik_Session_RESET(session), RC_COMMAND_MISMATCH);
    // The cause is read twice in a row: reading it does not clear it.
    EXPECT_EQ(LastError(session).result, RC_COMMAND_MISMATCH);
    EXPECT_FALSE(LastError(session).text.empty());
}

// A reply that does not answer the command says what it answers instead.
struct AnsweredCase {
    const char* name;
    const char* reply;
    std::function<std::int32_t(halvik_session*)> call;
    std::int32_t result;
    const char* cause;
};

class AnsweredTest : public ::testing::TestWithParam<AnsweredCase> {};

std::vector<AnsweredCase> AnsweredCases() {
    const auto status = [](halvik_session* s) {
        // The 77 is no state. It shows whether the call really wrote -1 or just left the outputs
        // alone. The check sits in here because a case hands back only the result code.
        std::int32_t script = 77, doing = 77;
        const std::int32_t rc = halvik_Session_GET_STATUS(s, &script, &doing);
        // States stay unknown when the reply names none.
        EXPECT_EQ(script, -1);
        EXPECT_EQ(doing, -1);
        return rc;
    };
    const auto info = [](halvik_session* s) {
        double d = 0;
        std::int32_t i = 0;
        return halvik_Session_DEV_GET_WAVEINFO(s, 'A', 1, &d, &i, &d, &d, &i, &i, &i);
    };
    const auto block = [](halvik_session* s) {
        std::int16_t samples[4] = {};
        std::int32_t count = 0;
        return halvik_Session_DEV_GET_WAVEBLOCK(s, 'A', 1, 3, samples, 4, &count);
    };
    // The first case shares the keyword GET with its command, so it passes that check and fails on
    // the missing states. In the last, the two samples of 0x0044 add up to 0x0088, not the 0xBEEF
    // the reply claims, and the waveform and block numbers are right so that nothing but the
    // checksum is at fault.
    return {
        {"StatusWithoutStates", "OK GET DEVICES COUNT=0", status, RC_COMMAND_MISMATCH, "reply holds no SCRIPT= or DO="},
        {"OtherKeyword", "OK GET STATUS", [](halvik_session* s) { return halvik_Session_RESET(s); },
         RC_COMMAND_MISMATCH, "reply answers GET; expected RESET"},
        {"OtherWaveform", "OK DEV WAVEINFO=2\r\nINFO=1:2:3:4:5:6\r\nBLOCKS=1", info, RC_COMMAND_MISMATCH,
         "reply answers DEV GET WAVEINFO 2; expected 1"},
        {"NoWaveform", "OK DEV EVENT=3", info, RC_COMMAND_MISMATCH,
         "reply names no waveform (no WAVEINFO=); expected 1"},
        {"OtherBlock", "OK DEV WAVEBLOCK=1:2\r\nBLOCK=1:16:0044\r\n>0044", block, RC_COMMAND_MISMATCH,
         "reply answers DEV GET WAVEBLOCK 1 2; expected 1 3"},
        {"NoBlock", "OK DEV WAVEINFO=1", block, RC_COMMAND_MISMATCH,
         "reply names no block (no WAVEBLOCK=); expected 1 3"},
        {"Checksum", "OK DEV WAVEBLOCK=1:3\r\nBLOCK=2:16:BEEF\r\n>00440044", block, RC_CHECKSUM_MISMATCH,
         "block 3: checksum 0xBEEF, samples sum to 0x0088"},
    };
}

TEST_P(AnsweredTest, NamesWhatTheReplyAnswers) {
    const AnsweredCase& c = GetParam();
    ScriptedServer server;
    server.Reply(c.reply);
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    EXPECT_EQ(c.call(session), c.result);
    EXPECT_EQ(LastError(session).text, c.cause);
}

INSTANTIATE_TEST_SUITE_P(Sessions, AnsweredTest, ::testing::ValuesIn(AnsweredCases()),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(Sessions, LastErrorCopiesItsTextBounded) {
    Session session;
    EXPECT_EQ(halvik_Session_RESET(session), RC_NOT_CONNECTED);
    char text[4] = {'#', '#', '#', '#'};
    std::int32_t os_error = -1, length = 0;
    // Three bytes hold "not" of "not connected", with no terminating zero, and the fourth must
    // still be '#'. The length of -1 tells that the text was cut. The return value is the stored
    // result of the RESET, not a verdict on the copy.
    EXPECT_EQ(halvik_Session_LastError(session, &os_error, text, 3, &length), RC_NOT_CONNECTED);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(std::string(text, 4), "not#");
    // A null buffer is refused when a size above 0 is claimed for it.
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
    // The limit is one more than the highest descriptor allowed. If the lowest free one is 5, a
    // limit of 5 allows 0 to 4, which are all in use. Only the soft limit is lowered, so it can be
    // raised again without privileges.
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Results are only stored until the limit is back. An ASSERT in between could leave the test
    // with the limit still lowered for the tests after it.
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
    const halvik::testing::FullListener full;
    Session session;
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session, 200), RC_OK);
    // A connect that runs out of its time-out is a socket error, unlike a command without a reply,
    // which gives RC_TIMEOUT.
    EXPECT_EQ(halvik_Session_Connect(session, "127.0.0.1", full.port()), RC_SOCKET_ERROR);
    EXPECT_EQ(LastError(session).text, "no answer from 127.0.0.1:" + std::to_string(full.port()) + " within 200 ms");
}

// The call limit ends a connect too, but with its own result.
TEST(Sessions, AConnectPastTheCallLimitTimesOut) {
    const halvik::testing::FullListener full;
    Session session;
    ASSERT_EQ(halvik_Session_SetCallLimitMs(session, 100), RC_OK);
    // No time-out is set here, so the test relies on the default being longer than the 100 ms of
    // the call limit; otherwise the other cause would come first.
    EXPECT_EQ(halvik_Session_Connect(session, "127.0.0.1", full.port()), RC_TIMEOUT);
    const Cause cause = LastError(session);
    EXPECT_EQ(cause.text, "call not finished within 100 ms; connection closed");
    EXPECT_EQ(cause.os_error, 0);
    EXPECT_EQ(halvik_Session_Socket(session), -1);
}
#endif

// ---- Full-width samples -----------------------------------------------

struct WideCase {
    const char* name;
    std::int32_t width;
    // Each sample takes a quarter of the width in hexadecimal digits, rounded down: 4 digits at 17
    // bits, 5 at 20, 10 at 40.
    std::string digits;  // the samples back to back
    std::string checksum;
    std::vector<std::int32_t> whole;  // what the 32-bit twin stores
    std::vector<std::int16_t> low16;  // what the 16-bit twin stores
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class WideSampleTest : public ::testing::TestWithParam<WideCase> {};

std::string BlockReply(const WideCase& c) {
    // The block's sample count comes from the expected values, so a case must list one whole
    // value, and one low value, for each sample in its digits.
    const std::size_t count = c.whole.size();
    return Lines({"OK DEV WAVEBLOCK=1:1",
                  "BLOCK=" + std::to_string(count) + ":" + std::to_string(c.width) + ":" + c.checksum, ">" + c.digits});
}

TEST_P(WideSampleTest, StoresWholeValuesBesideTheLow16Bits) {
    const WideCase& c = GetParam();
    ScriptedServer server;
    // The same reply is sent twice, once for each twin.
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
    // The filler equals none of the expected samples, so a slot that was not written shows up in
    // the comparison.
    std::vector<std::int16_t> low(c.low16.size(), 0x5A5A);
    EXPECT_EQ(
        halvik_Session_DEV_GET_WAVEBLOCK(session, 'A', 1, 1, low.data(), static_cast<std::int32_t>(low.size()), &count),
        RC_OK);
    EXPECT_EQ(low, c.low16);
}

// At 17 bits the four digits FFFF leave the sign bit clear, giving 65535, while the 16-bit twin
// stores -1. At 20 bits 0x80000 + 0x7FFFF + 0xFFFFF is 0x1FFFFE, whose low 16 bits are the
// checksum FFFE. At 40 bits the 16-bit twin takes its value from the first 8 digits, like the
// checksum: 0x5678, not 0x78AB.
INSTANTIATE_TEST_SUITE_P(
    Widths, WideSampleTest,
    ::testing::Values(
        WideCase{"Bits17", 17, "FFFF0001", "0", {65535, 1}, {-1, 1}},
        WideCase{"Bits20", 20, "800007FFFFFFFFF", "FFFE", {-524288, 524287, -1}, {0, -1, -1}},
        WideCase{"Bits24", 24, "8000007FFFFFFFFFFF000001", "FFFF", {-8388608, 8388607, -1, 1}, {0, -1, -1, 1}},
        WideCase{
            "Bits32", 32, "800000007FFFFFFFFFFFFFFF00000001", "FFFF", {INT32_MIN, INT32_MAX, -1, 1}, {0, -1, -1, 1}},
        // Wider: the low 32 bits are the last 8 digits; the checksum still
        // takes the first 8 (0x12345678 + 0x00000000).
        WideCase{"Bits40", 40, "12345678AB0000000001", "5678", {0x345678AB, 1}, {0x5678, 0}}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(WideSamples, WholeWaveformAtFullWidth) {
    ScriptedServer server;
    // One call uses up all three replies: the info, whose BLOCKS=2 says how many blocks to fetch,
    // then each block. The samples are parted by a space in one block and by a new line in the
    // other, and both forms must read the same.
    server.Reply(Lines({"OK DEV WAVEINFO=3", "INFO=0.5:4:1:0:24:0", "BLOCKS=2"}))
        .Reply(Lines({"OK DEV WAVEBLOCK=3:1", "BLOCK=2:24:FFFF", ">800000 7FFFFF"}))
        .Reply(Lines({"OK DEV WAVEBLOCK=3:2", "BLOCK=2:24:0", ">FFFFFF", ">000001"}));
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    std::vector<std::int32_t> samples(8, 0);
    std::int32_t count = 0;
    EXPECT_EQ(halvik_Session_Get_WaveformData32(session, 'A', 3, samples.data(), 8, &count), RC_OK);
    EXPECT_EQ(count, 4);
    // The buffer has room for 8 and only 4 were stored, so the unused end is cut off before
    // comparing.
    samples.resize(4);
    EXPECT_EQ(samples, (std::vector<std::int32_t>{-8388608, 8388607, -1, 1}));
}

TEST(WideSamples, WideDigitsBeyondTheFirstEightAreChecked) {
    ScriptedServer server;
    // The checksum 5678 fits the first 8 digits, so it cannot be what fails. That leaves the
    // lower-case "ab" at the end: the same digits in upper case are accepted in the 40-bit case
    // above. The count must go from -1 to 0.
    server.Reply(Lines({"OK DEV WAVEBLOCK=1:1", "BLOCK=1:40:5678", ">12345678ab"}));
    Session session;
    ASSERT_EQ(Connect(session, server), RC_OK);
    std::int32_t sample = 0, count = -1;
    EXPECT_EQ(halvik_Session_DEV_GET_WAVEBLOCK32(session, 'A', 1, 1, &sample, 1, &count), RC_BAD_SAMPLE_DATA);
    EXPECT_EQ(count, 0);
}

}  // namespace
