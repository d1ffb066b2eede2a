// The trace hook: every frame each way and every event, in both modes,
// nothing once it is off; and what a hook may do to its own session while
// the call runs (one call at a time, Destroy deferred).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "halvik_session.h"
#include "platform/socket_api.h"
#include "support/scripted_server.h"
#include "support/session_handle.h"

namespace halvik::testing {
namespace {

struct Traced {
    std::int32_t direction;
    std::string bytes;
};

// Record appends to both vectors in one go, so times[i] belongs to seen[i]. The times are kept
// apart because the frames can be compared with exact values and the times only with one another.
struct Recorder {
    std::vector<Traced> seen;
    std::vector<std::int64_t> times;
};

void HALVIK_CALL Record(void* user, std::int32_t direction, std::int64_t time_us, const char* bytes,
                        std::int32_t length) {
    auto* recorder = static_cast<Recorder*>(user);
    recorder->seen.push_back({direction, std::string(bytes, static_cast<std::size_t>(length))});
    recorder->times.push_back(time_us);
}

// Gives the braced list the type of Recorder::seen. The parentheses of the call also keep the
// commas inside the braces from being taken as separators between the arguments of EXPECT_EQ.
std::vector<Traced> Expected(std::initializer_list<Traced> list) { return list; }

bool operator==(const Traced& a, const Traced& b) { return a.direction == b.direction && a.bytes == b.bytes; }
// PrintToString escapes the frame bytes 02 and 03, which would not be visible in a failure
// message.
void PrintTo(const Traced& t, std::ostream* os) { *os << t.direction << ":" << ::testing::PrintToString(t.bytes); }

TEST(Trace, FramesEachWayAndEventsUntilTurnedOff) {
    ScriptedServer server;
    // The first command gets a whole reply. The second gets only the start of one, without the
    // closing 03, so that call has to end in a time-out.
    server.Reply("OK GET STATUS SCRIPT=RUN DO=IDLE").ExpectCommand().Send("\x02OK GE");
    Session session;
    Recorder recorder;
    ASSERT_EQ(halvik_Session_SetTrace(session, Record, &recorder), RC_OK);
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session, 200), RC_OK);
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", server.port()), RC_OK);
    std::int32_t script = 0, doing = 0;
    EXPECT_EQ(halvik_Session_GET_STATUS(session, &script, &doing), RC_OK);
    EXPECT_EQ(halvik_Session_GET_STATUS(session, &script, &doing), RC_TIMEOUT);
    const std::string port = std::to_string(server.port());
    const std::string timed_out = "no reply byte within 200 ms";
    // The order matters: the six bytes that did come are traced as partial, then the time-out,
    // then the close it leads to, whose text repeats the cause.
    EXPECT_EQ(recorder.seen, Expected({
                                 {HALVIK_TRACE_CONNECT, "connected to 127.0.0.1:" + port},
                                 {HALVIK_TRACE_SENT, "\x02GET STATUS\x03"},
                                 {HALVIK_TRACE_RECEIVED, "\x02OK GET STATUS SCRIPT=RUN DO=IDLE\x03"},
                                 {HALVIK_TRACE_SENT, "\x02GET STATUS\x03"},
                                 {HALVIK_TRACE_PARTIAL, "\x02OK GE"},
                                 {HALVIK_TRACE_TIMEOUT, timed_out},
                                 {HALVIK_TRACE_DISCONNECT, timed_out + "; connection closed"},
                             }));
    // Two events may fall in the same microsecond, so equal times pass; only a step back fails.
    for (std::size_t i = 1; i < recorder.times.size(); ++i) EXPECT_GE(recorder.times[i], recorder.times[i - 1]);

    ASSERT_EQ(halvik_Session_SetTrace(session, nullptr, nullptr), RC_OK);
    const std::size_t before = recorder.seen.size();
    // The time-out closed the connection, so this opens a new one. Together with the Disconnect
    // below it would add two entries if the hook were still on.
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", server.port()), RC_OK);
    halvik_Session_Disconnect(session);
    EXPECT_EQ(recorder.seen.size(), before);
}

TEST(Trace, ANonBlockingCallTracesTheSameFrames) {
    ScriptedServer server;
    server.Reply("OK RESET");
    Session session;
    Recorder recorder;
    ASSERT_EQ(halvik_Session_SetTrace(session, Record, &recorder), RC_OK);
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", server.port()), RC_OK);
    ASSERT_EQ(halvik_Session_SetNonBlocking(session, 1), RC_OK);
    // The first call starts the command; calling the same function again carries it on rather than
    // sending it anew, which the count of four entries below confirms.
    std::int32_t rc = halvik_Session_RESET(session);
    // The bound of 1000 rounds makes a call that never finishes fail the check on rc instead of
    // hanging the test.
    for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 1000; ++round) {
        platform::Sockets().wait(halvik_Session_Socket(session), HALVIK_WANT_READ, 5000, platform::WaitStyle::kPlain);
        rc = halvik_Session_RESET(session);
    }
    EXPECT_EQ(rc, RC_OK);
    halvik_Session_Disconnect(session);
    // Connect, sent, received and disconnect, with no entry for the rounds that had to wait.
    ASSERT_EQ(recorder.seen.size(), 4u);
    // The parentheses keep the comma between the braces from splitting the macro's arguments.
    EXPECT_EQ(recorder.seen[1], (Traced{HALVIK_TRACE_SENT, "\x02RESET\x03"}));
    EXPECT_EQ(recorder.seen[2], (Traced{HALVIK_TRACE_RECEIVED, "\x02OK RESET\x03"}));
    EXPECT_EQ(recorder.seen[3], (Traced{HALVIK_TRACE_DISCONNECT, "disconnected"}));
}

TEST(Trace, WhereACallIsWhenAskedFor) {
    ScriptedServer server;
    server.Reply("OK RESET").Reply("OK RESET");
    Recorder recorder;  // outlives the session, whose end it is told of
    Session session;
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", server.port()), RC_OK);
    ASSERT_EQ(halvik_Session_SetNonBlocking(session, 1), RC_OK);
    ASSERT_EQ(halvik_Session_SetTraceStates(session, 1), RC_OK);
    ASSERT_EQ(halvik_Session_SetTrace(session, Record, &recorder), RC_OK);
    std::int32_t rc = halvik_Session_RESET(session);
    for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 1000; ++round) {
        platform::Sockets().wait(halvik_Session_Socket(session), HALVIK_WANT_READ, 5000, platform::WaitStyle::kPlain);
        rc = halvik_Session_RESET(session);
    }
    ASSERT_EQ(rc, RC_OK);
    std::vector<std::string> states;
    for (const Traced& traced : recorder.seen) {
        if (traced.direction == HALVIK_TRACE_STATE) states.push_back(traced.bytes);
    }
    // The first wait may find the reply there already, or not.
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(states[0], "RESET, sending");
    EXPECT_EQ(states[1], "RESET, receiving");
    EXPECT_EQ(states[2], "RESET, waiting to read");
    // The first three states are fixed; those after them depend on how often the call has to wait.
    // The last is the command's name alone, with no activity, once the call is over.
    EXPECT_EQ(states.back(), "RESET");

    // Turned off again, the hook sees frames and events only.
    ASSERT_EQ(halvik_Session_SetTraceStates(session, 0), RC_OK);
    const std::size_t before = recorder.seen.size();
    ASSERT_EQ(halvik_Session_SetNonBlocking(session, 0), RC_OK);
    EXPECT_EQ(halvik_Session_RESET(session), RC_OK);
    for (std::size_t i = before; i < recorder.seen.size(); ++i)
        EXPECT_NE(recorder.seen[i].direction, HALVIK_TRACE_STATE);
}

// ---- progress of a whole waveform --------------------------------------------

void HALVIK_CALL CountBlock(void* user, std::int32_t done, std::int32_t blocks, std::int32_t samples) {
    // The samples figure is a running total, not the size of the block: blocks of 3 and 2 samples
    // give "1/2:3" and then "2/2:5".
    static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(done) + "/" + std::to_string(blocks) + ":" +
                                                            std::to_string(samples));
}

TEST(Progress, EachStoredBlockIsToldInBothModes) {
    const std::string info = Lines({"OK DEV WAVEINFO=4", "INFO=0.5:5:1.25:2.5:12:3", "BLOCKS=2"});
    const std::string block1 = Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005"});
    const std::string block2 = Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:0", ">001FFF"});
    for (const bool non_blocking : {false, true}) {
        ScriptedServer server;
        server.Reply(info).Reply(block1).Reply(block2);
        Session session;
        std::vector<std::string> told;
        ASSERT_EQ(halvik_Session_SetProgress(session, CountBlock, &told), RC_OK);
        ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", server.port()), RC_OK);
        ASSERT_EQ(halvik_Session_SetNonBlocking(session, non_blocking ? 1 : 0), RC_OK);
        std::int32_t samples[8] = {}, count = 0;
        // Starting as in progress lets one loop serve both modes: a blocking call returns its
        // final result in the first round, a non-blocking one is repeated with the same arguments
        // until it is done.
        std::int32_t rc = HALVIK_RC_IN_PROGRESS;
        for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 1000; ++round) {
            rc = halvik_Session_Get_WaveformData32(session, 'A', 4, samples, 8, &count);
            if (rc == HALVIK_RC_IN_PROGRESS) {
                platform::Sockets().wait(halvik_Session_Socket(session), HALVIK_WANT_READ, 5000,
                                         platform::WaitStyle::kPlain);
            }
        }
        EXPECT_EQ(rc, RC_OK);
        EXPECT_EQ(count, 5);
        EXPECT_EQ(told, (std::vector<std::string>{"1/2:3", "2/2:5"})) << (non_blocking ? "non-blocking" : "blocking");
    }
}

// ---- a hook that calls back into its own session ------------------------------

struct Reentry {
    // The hook is not given the session, only user, so the test stores the handle here first.
    halvik_session* session = nullptr;
    Cause before;  // what LastError says before anything is refused
    // Neither this nor length is expected to stay at -1, so a hook that was not called fails the
    // test.
    std::int32_t status_rc = -1;
    Cause cause;
    std::int32_t length = -1;
    bool disconnect = false;
    bool destroy = false;
};

void HALVIK_CALL CallBack(void* user, std::int32_t direction, std::int64_t, const char*, std::int32_t) {
    auto* reentry = static_cast<Reentry*>(user);
    // The refused GET_STATUS sends nothing and so causes no second SENT event; acting on that
    // direction alone makes the hook run its body once per command.
    if (direction != HALVIK_TRACE_SENT) return;
    std::int32_t script = 0, doing = 0;
    // Read before the refused call, because that call replaces the text: first "in progress: GET
    // DEVICES, sending", afterwards the refusal.
    reentry->before = LastError(reentry->session);
    reentry->status_rc = halvik_Session_GET_STATUS(reentry->session, &script, &doing);
    reentry->cause = LastError(reentry->session);
    reentry->length = halvik_Session_Get_RespLen(reentry->session);
    if (reentry->disconnect) halvik_Session_Disconnect(reentry->session);
    if (reentry->destroy) halvik_Session_Destroy(reentry->session);
}

TEST(Trace, AHookIsRefusedTheConnectionAndCannotDisconnectIt) {
    ScriptedServer server;
    server.Reply("OK GET DEVICES COUNT=0");
    Session session;
    Reentry reentry;
    reentry.session = session;
    reentry.disconnect = true;
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", server.port()), RC_OK);
    ASSERT_EQ(halvik_Session_SetTrace(session, CallBack, &reentry), RC_OK);
    std::int32_t count = -1;
    EXPECT_EQ(halvik_Session_GET_DEVICES(session, &count), RC_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reentry.before.result, HALVIK_RC_IN_PROGRESS);
    EXPECT_EQ(reentry.before.text, "in progress: GET DEVICES, sending");
    EXPECT_EQ(reentry.status_rc, RC_BAD_PARAMETER);
    EXPECT_EQ(reentry.cause.result, RC_BAD_PARAMETER);
    EXPECT_EQ(reentry.cause.text, "a call is already in progress on this session: GET DEVICES");
    EXPECT_EQ(reentry.length, 0);
    // The hook's Disconnect had no effect: the socket is still there. Once the outer call has
    // returned, its own RC_OK, not the refusal, is the last error.
    EXPECT_NE(halvik_Session_Socket(session), -1);
    EXPECT_EQ(LastError(session).result, RC_OK);
    // Only the outer command reached the server; the refused GET STATUS was not sent.
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"GET DEVICES"}));
}

TEST(Trace, DestroyFromAHookWaitsForTheCallToReturn) {
    ScriptedServer server;
    server.Reply("OK RESET");
    // A plain handle, not the Session wrapper, because the hook destroys it and nothing may
    // destroy it again afterwards.
    halvik_session* session = nullptr;
    ASSERT_EQ(halvik_Session_Create(&session), RC_OK);
    Reentry reentry;
    reentry.session = session;
    reentry.destroy = true;
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", server.port()), RC_OK);
    ASSERT_EQ(halvik_Session_SetTrace(session, CallBack, &reentry), RC_OK);
    // The call finishes on memory that is still the session's; it is
    // freed as the call returns (the sanitizer build would see otherwise).
    EXPECT_EQ(halvik_Session_RESET(session), RC_OK);
    // From here on the handle is dead, so only the hook's record and the server are asked.
    EXPECT_EQ(reentry.status_rc, RC_BAD_PARAMETER);
    EXPECT_TRUE(server.WaitClosedByClient(1));
}

// ---- a hook that destroys its own session ---------------------------------------

// Destroy from any hook happens once the outermost call on the session
// has returned, Disconnect and Destroy counted as such calls: the handle
// stays valid inside the hook, and nothing runs twice.
struct Destroyer {
    halvik_session* session = nullptr;
    std::vector<std::int32_t> on;   // the directions it acts on
    std::vector<std::string> seen;  // LastError's text and a refused call's, each time
};

void HALVIK_CALL DestroyOwnSession(void* user, std::int32_t direction, std::int64_t, const char*, std::int32_t) {
    auto* destroyer = static_cast<Destroyer*>(user);
    // Other directions, such as the SENT event of the deferred case, leave no entry in seen.
    if (std::find(destroyer->on.begin(), destroyer->on.end(), direction) == destroyer->on.end()) return;
    destroyer->seen.push_back(LastError(destroyer->session).text);
    // Here the Destroy is only noted. The handle has to go on answering, so the refused call,
    // LastError and a second Destroy follow on it, and the last must not free the session twice.
    halvik_Session_Destroy(destroyer->session);
    std::int32_t script = 0, doing = 0;
    const std::int32_t refused = halvik_Session_GET_STATUS(destroyer->session, &script, &doing);
    destroyer->seen.push_back(std::to_string(refused) + " " + LastError(destroyer->session).text);
    halvik_Session_Destroy(destroyer->session);
}

struct DestroyCase {
    const char* name;
    std::vector<std::int32_t> on;
    // A plain function pointer takes both the lambdas without captures and
    // RunStatusWithoutBlocking. The session is gone when act returns, so the test must not touch
    // the handle after it.
    void (*act)(halvik_session*);  // the host's last use of the handle
    std::vector<std::string> seen;
};

void PrintTo(const DestroyCase& c, std::ostream* os) { *os << c.name; }

void RunStatusWithoutBlocking(halvik_session* session) {
    ASSERT_EQ(halvik_Session_SetNonBlocking(session, 1), RC_OK);
    std::int32_t script = 0, doing = 0, rc = HALVIK_RC_IN_PROGRESS;
    for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 1000; ++round) {
        rc = halvik_Session_GET_STATUS(session, &script, &doing);
        // The handle is used again only while the call is in progress. With the destroying hook
        // the session is freed as the final result is returned, so asking for its socket then
        // would read freed memory.
        if (rc == HALVIK_RC_IN_PROGRESS) {
            platform::Sockets().wait(halvik_Session_Socket(session), HALVIK_WANT_READ, 5000,
                                     platform::WaitStyle::kPlain);
        }
    }
    EXPECT_EQ(rc, RC_OK);
}

// What the hook sees: LastError, then a refused call (RC_BAD_PARAMETER, 4).
const char kDisconnecting[] = "in progress: DISCONNECT, closing";
const char kRefusedByDisconnect[] = "4 a call is already in progress on this session: DISCONNECT";

class DestroyFromAHookTest : public ::testing::TestWithParam<DestroyCase> {};

TEST_P(DestroyFromAHookTest, HappensOnceTheOutermostCallHasReturned) {
    const DestroyCase& c = GetParam();
    ScriptedServer server;
    server.Reply("OK GET STATUS SCRIPT=RUN DO=IDLE");
    // Counted before the session is created, so an equal count afterwards means that the session
    // and what it allocated are gone.
    const std::int64_t blocks = mem::LiveBlocks();
    Destroyer destroyer;
    destroyer.on = c.on;
    ASSERT_EQ(halvik_Session_Create(&destroyer.session), RC_OK);
    ASSERT_EQ(halvik_Session_Connect(destroyer.session, "127.0.0.1", server.port()), RC_OK);
    ASSERT_EQ(halvik_Session_SetTrace(destroyer.session, DestroyOwnSession, &destroyer), RC_OK);
    c.act(destroyer.session);
    // Each event acted on leaves two entries, LastError's text and then the refusal, so their
    // number also shows how often the hook acted: once in the first two cases, twice in the third.
    EXPECT_EQ(destroyer.seen, c.seen);
    // Freed once, with everything it held (the sanitizer build sees the rest).
    EXPECT_EQ(mem::LiveBlocks(), blocks);
    EXPECT_TRUE(server.WaitClosedByClient(1));
}

// In FromDisconnect the connection is already closed when the deferred Destroy runs, so no second
// DISCONNECT event follows and the hook acts once.
INSTANTIATE_TEST_SUITE_P(Hooks, DestroyFromAHookTest,
                         ::testing::Values(DestroyCase{"FromDisconnect",
                                                       {HALVIK_TRACE_DISCONNECT},
                                                       [](halvik_session* s) { halvik_Session_Disconnect(s); },
                                                       {kDisconnecting, kRefusedByDisconnect}},
                                           DestroyCase{"FromDestroy",
                                                       {HALVIK_TRACE_DISCONNECT},
                                                       [](halvik_session* s) { halvik_Session_Destroy(s); },
                                                       {kDisconnecting, kRefusedByDisconnect}},
                                           // Deferred from a call, the Destroy's own close tells the hook again.
                                           DestroyCase{"FromADeferredDestroy",
                                                       {HALVIK_TRACE_RECEIVED, HALVIK_TRACE_DISCONNECT},
                                                       RunStatusWithoutBlocking,
                                                       {"in progress: GET STATUS, receiving",
                                                        "4 a call is already in progress on this session: GET STATUS",
                                                        kDisconnecting, kRefusedByDisconnect}}),
                         [](const auto& named) { return std::string(named.param.name); });

}  // namespace
}  // namespace halvik::testing
