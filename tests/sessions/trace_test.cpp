// The trace hook: every frame each way and every event, in both modes,
// nothing once it is off; and what a hook may do to its own session while
// the call runs (one call at a time, Destroy deferred).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

std::vector<Traced> Expected(std::initializer_list<Traced> list) { return list; }

bool operator==(const Traced& a, const Traced& b) { return a.direction == b.direction && a.bytes == b.bytes; }
void PrintTo(const Traced& t, std::ostream* os) { *os << t.direction << ":" << ::testing::PrintToString(t.bytes); }

TEST(Trace, FramesEachWayAndEventsUntilTurnedOff) {
    ScriptedServer server;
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
    EXPECT_EQ(recorder.seen, Expected({
                                 {HALVIK_TRACE_CONNECT, "connected to 127.0.0.1:" + port},
                                 {HALVIK_TRACE_SENT, "\x02GET STATUS\x03"},
                                 {HALVIK_TRACE_RECEIVED, "\x02OK GET STATUS SCRIPT=RUN DO=IDLE\x03"},
                                 {HALVIK_TRACE_SENT, "\x02GET STATUS\x03"},
                                 {HALVIK_TRACE_PARTIAL, "\x02OK GE"},
                                 {HALVIK_TRACE_TIMEOUT, timed_out},
                                 {HALVIK_TRACE_DISCONNECT, timed_out + "; connection closed"},
                             }));
    for (std::size_t i = 1; i < recorder.times.size(); ++i) EXPECT_GE(recorder.times[i], recorder.times[i - 1]);

    ASSERT_EQ(halvik_Session_SetTrace(session, nullptr, nullptr), RC_OK);
    const std::size_t before = recorder.seen.size();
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
    std::int32_t rc = halvik_Session_RESET(session);
    for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 1000; ++round) {
        platform::Sockets().wait(halvik_Session_Socket(session), HALVIK_WANT_READ, 5000, platform::WaitStyle::kPlain);
        rc = halvik_Session_RESET(session);
    }
    EXPECT_EQ(rc, RC_OK);
    halvik_Session_Disconnect(session);
    ASSERT_EQ(recorder.seen.size(), 4u);
    EXPECT_EQ(recorder.seen[1], (Traced{HALVIK_TRACE_SENT, "\x02RESET\x03"}));
    EXPECT_EQ(recorder.seen[2], (Traced{HALVIK_TRACE_RECEIVED, "\x02OK RESET\x03"}));
    EXPECT_EQ(recorder.seen[3], (Traced{HALVIK_TRACE_DISCONNECT, "disconnected"}));
}

// ---- progress of a whole waveform --------------------------------------------

void HALVIK_CALL CountBlock(void* user, std::int32_t done, std::int32_t blocks, std::int32_t samples) {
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
    halvik_session* session = nullptr;
    Cause before;  // what LastError says before anything is refused
    std::int32_t status_rc = -1;
    Cause cause;
    std::int32_t length = -1;
    bool disconnect = false;
    bool destroy = false;
};

void HALVIK_CALL CallBack(void* user, std::int32_t direction, std::int64_t, const char*, std::int32_t) {
    auto* reentry = static_cast<Reentry*>(user);
    if (direction != HALVIK_TRACE_SENT) return;
    std::int32_t script = 0, doing = 0;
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
    EXPECT_NE(halvik_Session_Socket(session), -1);
    EXPECT_EQ(LastError(session).result, RC_OK);
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"GET DEVICES"}));
}

TEST(Trace, DestroyFromAHookWaitsForTheCallToReturn) {
    ScriptedServer server;
    server.Reply("OK RESET");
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
    EXPECT_EQ(reentry.status_rc, RC_BAD_PARAMETER);
    EXPECT_TRUE(server.WaitClosedByClient(1));
}

}  // namespace
}  // namespace halvik::testing
