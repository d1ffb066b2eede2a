// Non-blocking sessions: every twin, made again until it finishes over
// replies cut at every byte, gives what the blocking twin gives; one call
// at a time; a call cancelled; the time-outs as Wants tells them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/allocator.h"
#include "core/result_codes.h"
#include "halvik_session.h"
#include "platform/socket_api.h"
#include "support/full_listener.h"
#include "support/outcome_text.h"
#include "support/scripted_server.h"
#include "support/session_handle.h"
#include "support/test_sockets.h"

namespace halvik::testing {
namespace {

namespace net = halvik::testing::net;

// Longest wait, in milliseconds, for something that is expected to happen. The waits end as soon
// as it does, so the full five seconds pass only when a test is about to fail.
constexpr int kPatienceMs = 5000;

// Waits on the session's socket as a host's event loop would.
bool WaitOnSession(halvik_session* session, int events, int milliseconds) {
    // True only for kReady. A time-out gives false like every other result, which is why the
    // time-out tests expect false from a wait on a silent peer.
    return platform::Sockets().wait(halvik_Session_Socket(session), events, milliseconds,
                                    platform::WaitStyle::kPlain) == platform::WaitResult::kReady;
}

// Asks the session what it waits for and for how long. The tests get 0 here when no call is in
// progress. The starting values -1 and -2 differ from the HALVIK_WANT_ events and from any time
// left, so a Wants that wrote nothing would show in the caller's checks.
std::int32_t Wanted(halvik_session* session, std::int32_t* timeout_ms = nullptr) {
    std::int32_t events = -1, left = -2;
    EXPECT_EQ(halvik_Session_Wants(session, &events, &left), RC_OK);
    if (timeout_ms != nullptr) *timeout_ms = left;
    return events;
}

// The test's own end of one connection: it reads the commands and writes
// the replies itself, a piece at a time.
class Peer {
public:
    Peer() : listener_(net::ListenLoopback(&port_)) { EXPECT_NE(listener_, net::kInvalid); }
    // Connect may have stopped before it accepted anything, so the accepted handle is closed only
    // if there is one. The listener is closed either way.
    ~Peer() {
        if (accepted_ != net::kInvalid) net::Close(accepted_);
        net::Close(listener_);
    }
    // A copy would close the same two handles a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    std::uint16_t port() const { return port_; }

    // Connects the session, made non-blocking, and takes the connection.
    void Connect(halvik_session* session) {
        // An ASSERT that fails here leaves only this helper, not the test that called it. Called
        // from a fixture's SetUp, such a fatal failure also keeps the test body from running.
        ASSERT_EQ(halvik_Session_SetNonBlocking(session, 1), RC_OK);
        std::int32_t rc = halvik_Session_Connect(session, "127.0.0.1", port_);
        // A non-blocking connect is finished by making the same call again once the socket is
        // writable. The system completes the handshake from the listen queue, so this loop can end
        // with RC_OK before anything has been accepted. The 100 rounds keep a connect that makes
        // no progress from looping for ever.
        for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 100; ++round) {
            ASSERT_EQ(Wanted(session), HALVIK_WANT_WRITE);
            WaitOnSession(session, HALVIK_WANT_WRITE, kPatienceMs);
            rc = halvik_Session_Connect(session, "127.0.0.1", port_);
        }
        ASSERT_EQ(rc, RC_OK);
        ASSERT_EQ(net::WaitReadable(listener_, kPatienceMs), net::Ready::kReady);
        accepted_ = net::Accept(listener_);
        ASSERT_NE(accepted_, net::kInvalid);
        // Small pieces must leave at once. Otherwise the second half of a cut reply could be held
        // back until the first was acknowledged.
        net::NoDelay(accepted_);
    }

    // The payload of the next whole command frame.
    std::string ReadCommand() {
        // Takes a frame from what has already arrived before it reads more, since one receive may
        // bring part of a frame or several. With "\x02RESET\x03" buffered, stx is 0 and etx is 6,
        // so the payload is the 5 bytes from index 1.
        for (;;) {
            const std::size_t stx = inbound_.find('\x02');
            // The end mark is looked for only after a start mark. With no start mark etx becomes
            // npos too, and the loop goes on to read.
            const std::size_t etx = stx == std::string::npos ? stx : inbound_.find('\x03', stx);
            if (etx != std::string::npos) {
                std::string payload = inbound_.substr(stx + 1, etx - stx - 1);
                // Bytes after the end mark stay for the next ReadCommand; anything before the
                // start mark is dropped along with the frame.
                inbound_.erase(0, etx + 1);
                return payload;
            }
            // A missing command comes back as text in brackets, so that the caller's comparison
            // fails and shows it. "(closed)" below is also an expected answer: tests use it to see
            // that the session dropped its connection.
            if (net::WaitReadable(accepted_, kPatienceMs) != net::Ready::kReady) return "(no command)";
            char buffer[4096];
            const std::int32_t got = net::Receive(accepted_, buffer, sizeof buffer);
            if (got <= 0) return "(closed)";
            inbound_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Writes the bytes; once the session's socket shows them, returns.
    void Write(halvik_session* session, std::string_view bytes) {
        // SendAll returns once the system has taken the bytes, which may be before the session's
        // side can read them. Without the wait that follows, the next call could find an empty
        // socket and report in progress for the wrong reason.
        ASSERT_TRUE(net::SendAll(accepted_, bytes.data(), bytes.size()));
        ASSERT_TRUE(WaitOnSession(session, HALVIK_WANT_READ, kPatienceMs));
    }

    // For tests that must read raw bytes, such as the large send. Bytes read through this handle
    // do not pass through inbound_, so ReadCommand will not see them.
    net::Handle accepted() const { return accepted_; }

private:
    // Must be declared before listener_. Members are initialised in this order, and ListenLoopback
    // writes the port while listener_ is being made; declared later, this zero would overwrite it.
    std::uint16_t port_ = 0;
    net::Handle listener_;
    net::Handle accepted_ = net::kInvalid;
    // Bytes received but not yet returned by ReadCommand, possibly ending in part of a frame.
    std::string inbound_;
};

// ---- every twin, resumed ----------------------------------------------------

struct ResumeCase {
    const char* name;
    // Several replies mean that one call sends several commands, each after the reply to the one
    // before. Get_WaveformData, for instance, asks for the information and then for each of two
    // blocks.
    std::vector<std::string> replies;                  // payloads, one per command
    // Begins with 200, the number of HALVIK_RC_IN_PROGRESS, followed by the output values in the
    // form that `call` gives them.
    std::string at_entry;                              // the values while the call is in progress
    // Run once against the blocking session and many times against the resumed one. It must pass
    // the same arguments each time, because a session with a call in progress refuses the call
    // with others.
    std::function<std::string(halvik_session*)> call;  // its result code and values
    // Made to completion first (the raw reply wait needs its command sent).
    std::function<std::int32_t(halvik_session*)> before = nullptr;
};

// GoogleTest finds this by the argument's type and prints the case's name in failures, not the raw
// bytes of the struct.
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

template <typename Sample>
std::string Samples(std::int32_t rc, const Sample* samples, std::int32_t count) {
    // Text for a result code, the count and then at most 16 samples, the same for 16-bit and
    // 32-bit ones. Code 0 with the three samples of kBlock1 gives "0 3 -2048 -1 5".
    std::string text = Values(rc, {count});
    for (std::int32_t i = 0; i < count && i < 16; ++i) text += " " + std::to_string(samples[i]);
    return text;
}

const std::string kEvent = Lines({"OK DEV EVENT=12", "TYPE=3:ALPHA", "TIME=1:2:3:4:5:6:7.5", "WAVE=4:2", ">A1=10"});
// BLOCKS=2 is what makes the whole-waveform calls ask for two blocks after this reply, so it must
// agree with the number of block replies in those cases.
const std::string kInfo = Lines({"OK DEV WAVEINFO=4", "INFO=0.5:5:1.25:2.5:12:3", "BLOCKS=2"});
// Three samples of three hex digits each, read as signed: 800 is -2048, FFF is -1 and 005 is 5.
// Their sum is -2044, which in 16 bits is F804, the last field of the BLOCK line. Change a sample
// and that field has to follow.
const std::string kBlock1 = Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005"});
// Samples 1 and -1, whose sum is the 0 in the BLOCK line. Here the digits stand together, where
// kBlock1 has a space between them, so both layouts are read.
const std::string kBlock2 = Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:0", ">001FFF"});

std::vector<ResumeCase> ResumeCases() {
    return {
        {"GET_STATUS",
         {"OK GET STATUS SCRIPT=RUN DO=IDLE"},
         "200 -1 -1",
         [](halvik_session* s) {
             // The outputs start at 7, which no at_entry text for this call contains. The -1
             // expected while it waits can therefore only come from the call itself.
             std::int32_t script = 7, doing = 7;
             const std::int32_t rc = halvik_Session_GET_STATUS(s, &script, &doing);
             return Values(rc, {script, doing});
         }},
        {"RESET", {"OK RESET"}, "200", [](halvik_session* s) { return Values(halvik_Session_RESET(s)); }},
        {"EXIT", {"OK EXIT"}, "200", [](halvik_session* s) { return Values(halvik_Session_EXIT(s)); }},
        {"DO error",
         {"ERROR Device busy\r\nretry later"},
         "200",
         [](halvik_session* s) { return Values(halvik_Session_DO(s, "FAIL")); }},
        {"FILE_OPEN warning",
         {"WARNING careful"},
         "200",
         [](halvik_session* s) { return Values(halvik_Session_FILE_OPEN(s, "old.txt")); }},
        {"SCRIPT_Ctrl",
         {"OK SCRIPT"},
         "200",
         [](halvik_session* s) { return Values(halvik_Session_SCRIPT_Ctrl(s, SA_PAUSE)); }},
        {"SCRIPT_SOURCE",
         {"OK SCRIPT"},
         "200",
         [](halvik_session* s) { return Values(halvik_Session_SCRIPT_SOURCE(s, "main.scr")); }},
        {"GET_DEVICES",
         {Lines({"OK GET DEVICES COUNT=2", "DEV1=scope:A:ready", "DEV2=probe:B:idle"})},
         "200 7",
         [](halvik_session* s) {
             // Here the 7 is expected to survive: while GET_DEVICES is in progress it leaves the
             // caller's count alone, unlike GET_STATUS, which sets its outputs to -1. GET_LOG
             // below behaves the same way.
             std::int32_t count = 7;
             const std::int32_t rc = halvik_Session_GET_DEVICES(s, &count);
             return Values(rc, {count});
         }},
        {"GET_LOG",
         {Lines({"OK GET LOG COUNT=1", "LOG1=boot", ">first line"})},
         "200 7",
         [](halvik_session* s) {
             std::int32_t count = 7;
             const std::int32_t rc = halvik_Session_GET_LOG(s, "today", &count);
             return Values(rc, {count});
         }},
        {"DEV_GET_EVENT",
         {kEvent},
         "200 -1 -1 0",
         [](halvik_session* s) {
             std::int32_t event = 7, type = 7, length = 7;
             // Needs no starting value: the length is 0 while the call waits, so none of it is
             // read until the reply has filled it.
             char text[16];
             const std::int32_t rc = halvik_Session_DEV_GET_EVENT(s, 'A', ES_FIRST, &event, &type, text, 16, &length);
             return Values(rc, {event, type, length}) + Text(text, length);
         }},
        {"DEV_GET_WAVEINFO",
         {kInfo},
         "200 0 0 0",
         [](halvik_session* s) {
             double a = 7, c = 7, d = 7;
             std::int32_t b = 7, e = 7, f = 7, blocks = 7;
             const std::int32_t rc = halvik_Session_DEV_GET_WAVEINFO(s, 'A', 4, &a, &b, &c, &d, &e, &f, &blocks);
             return Values(rc, {b, e, blocks});
         }},
        {"DEV_GET_WAVEBLOCK",
         {kBlock1},
         "200 0",
         [](halvik_session* s) {
             std::int16_t samples[8] = {};
             std::int32_t count = 7;
             const std::int32_t rc = halvik_Session_DEV_GET_WAVEBLOCK(s, 'A', 4, 1, samples, 8, &count);
             return Samples(rc, samples, count);
         }},
        {"DEV_GET_WAVEBLOCK32",
         {kBlock1},
         "200 0",
         [](halvik_session* s) {
             std::int32_t samples[8] = {};
             std::int32_t count = 7;
             const std::int32_t rc = halvik_Session_DEV_GET_WAVEBLOCK32(s, 'A', 4, 1, samples, 8, &count);
             return Samples(rc, samples, count);
         }},
        {"Get_WaveformData",
         {kInfo, kBlock1, kBlock2},
         "200 0",
         [](halvik_session* s) {
             // Static because the samples arrive over several calls: block 1 is stored in one and
             // block 2 in a later one. A local array would be gone in between, and the first three
             // samples with it.
             static std::int16_t samples[10];
             std::int32_t count = 7;
             const std::int32_t rc = halvik_Session_Get_WaveformData(s, 'A', 4, samples, 10, &count);
             // The number of samples stored so far differs from turn to turn. Taking it as 0 until
             // the call ends lets one at_entry text hold for every turn.
             return Samples(rc, samples, rc == HALVIK_RC_IN_PROGRESS ? 0 : count);
         }},
        {"Get_WaveformData32",
         {kInfo, kBlock1, kBlock2},
         "200 0",
         [](halvik_session* s) {
             // Static for the same reason as the 16-bit buffer above: it has to last from the
             // first call to the one that finishes.
             static std::int32_t samples[10];
             std::int32_t count = 7;
             const std::int32_t rc = halvik_Session_Get_WaveformData32(s, 'A', 4, samples, 10, &count);
             return Samples(rc, samples, rc == HALVIK_RC_IN_PROGRESS ? 0 : count);
         }},
        {"WaitCmdResp",
         {"OK GET TIME=12:34:56"},
         "200 -7",
         [](halvik_session* s) {
             std::int32_t length = -7;
             const std::int32_t rc = halvik_Session_WaitCmdResp(s, &length);
             char text[64];
             // Stays 0 while the wait is in progress, because the session has no response to hand
             // out yet. That is why at_entry ends at the -7 with no text after it.
             std::int32_t copied = 0;
             halvik_Session_Get_Response(s, text, sizeof text, &copied);
             return Values(rc, {length}) + Text(text, copied);
         },
         [](halvik_session* s) { return halvik_Session_SendCmd(s, "GET TIME", 8); }},
    };
}

// What the blocking twin gives, and the commands it sent.
std::string BlockingOutcome(const ResumeCase& c, std::vector<std::string>* commands) {
    // All replies are scripted before the session connects, so the blocking call finds each one
    // ready to be sent when its command arrives.
    ScriptedServer server;
    for (const std::string& reply : c.replies) server.Reply(reply);
    Session session;
    EXPECT_EQ(halvik_Session_Connect(session, "127.0.0.1", server.port()), RC_OK);
    if (c.before) {
        EXPECT_EQ(c.before(session), RC_OK);
    }
    const std::string outcome = c.call(session);
    // The server must be done with its script before its record of commands is read, or the last
    // command might be missing from it.
    EXPECT_TRUE(server.WaitDone());
    *commands = server.Commands();
    return outcome;
}

// Makes the call again and again as a host's event loop would, each reply
// cut after `cut` bytes (0: whole), and checks what it holds meanwhile.
std::string ResumedOutcome(const ResumeCase& c, std::size_t cut, std::vector<std::string>* commands,
                           const std::string& when) {
    Peer peer;
    Session session;
    peer.Connect(session);
    if (c.before) {
        // A non-blocking send may also finish at once: a command this short fits the socket's
        // buffers and needs no second call.
        EXPECT_EQ(c.before(session), RC_OK) << when;
    }
    // The first call sends the first command and returns in progress. In the loop each further
    // call either reports a partial reply, takes the reply and sends the next command, or takes
    // the last reply and ends.
    std::string outcome = c.call(session);
    for (const std::string& payload : c.replies) {
        // The command went out whole; the call waits for its reply.
        EXPECT_EQ(outcome, c.at_entry) << when;
        EXPECT_EQ(Wanted(session), HALVIK_WANT_READ) << when;
        // The call has ended too early, so there is no further command to read and waiting for one
        // would take the full patience. The caller's comparison shows what it ended with.
        if (outcome.rfind("200", 0) != 0) break;
        commands->push_back(peer.ReadCommand());
        const std::string frame = Frame(payload);
        // A case's replies differ in length, and the cut runs up to the longest of them. A reply
        // no longer than the cut is sent whole.
        if (cut > 0 && cut < frame.size()) {
            peer.Write(session, std::string_view(frame).substr(0, cut));
            outcome = c.call(session);
            // Part of a reply must change nothing the caller can see, yet the session has to keep
            // those bytes: the next write sends only the rest.
            EXPECT_EQ(outcome, c.at_entry) << "after " << cut << " bytes" << when;
            peer.Write(session, std::string_view(frame).substr(cut));
        } else {
            peer.Write(session, frame);
        }
        outcome = c.call(session);
    }
    EXPECT_EQ(Wanted(session), 0) << when;
    return outcome;
}

class ResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeTest, GivesWhatTheBlockingCallGivesWhereverTheReplyIsCut) {
    const ResumeCase& c = GetParam();
    std::vector<std::string> expected_commands;
    const std::string expected = BlockingOutcome(c, &expected_commands);
    std::size_t longest = 0;
    // The frame counts, not the payload, so that cuts next to the start and end marks are
    // included. "OK RESET" makes a frame of 10 bytes: cut 1 leaves just the start mark in the
    // first piece and cut 9 holds back just the end mark.
    for (const std::string& reply : c.replies) longest = std::max(longest, Frame(reply).size());
    for (std::size_t cut = 0; cut < longest; ++cut) {
        const std::string when = " (cut after " + std::to_string(cut) + ")";
        std::vector<std::string> commands;
        EXPECT_EQ(ResumedOutcome(c, cut, &commands, when), expected) << when;
        if (c.before == nullptr) {
            EXPECT_EQ(commands, expected_commands) << when;
        }
        // A fault in one case tends to show at many cuts. Stopping at the first that fails keeps
        // the report short and names the smallest such cut.
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(NonBlocking, ResumeTest, ::testing::ValuesIn(ResumeCases()), [](const auto& named) {
    std::string name = named.param.name;
    // GoogleTest takes only letters, digits and underscores in these names, so "DO error" becomes
    // "DO_error".
    for (char& ch : name) {
        if (ch == ' ') ch = '_';
    }
    return name;
});

// ---- one call at a time -----------------------------------------------------

class NonBlockingTest : public ::testing::Test {
protected:
    void SetUp() override { peer_.Connect(session_); }
    Peer peer_;
    // Declared after peer_, so it is destroyed first and the session ends while the peer's sockets
    // are still open.
    Session session_;
};

TEST_F(NonBlockingTest, AnotherCallWhileOneIsInProgressIsRefused) {
    std::int32_t script = 7, doing = 7;
    ASSERT_EQ(halvik_Session_GET_STATUS(session_, &script, &doing), HALVIK_RC_IN_PROGRESS);
    Cause cause = LastError(session_);
    EXPECT_EQ(cause.result, HALVIK_RC_IN_PROGRESS);
    // The record names the command and what it waits for, so a host can tell a call in progress
    // from a failed one.
    EXPECT_EQ(cause.text, "in progress: GET STATUS, waiting to read");

    // Every call that uses the connection is refused, and says why.
    std::int32_t count = 7;
    EXPECT_EQ(halvik_Session_GET_DEVICES(session_, &count), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_RESET(session_), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_SendCmd(session_, "X", 1), RC_BAD_PARAMETER);
    // Connect is refused even with the address the session is already connected to. Making it
    // again is accepted only while the connect itself is the call in progress.
    EXPECT_EQ(halvik_Session_Connect(session_, "127.0.0.1", peer_.port()), RC_BAD_PARAMETER);
    // A refused call writes its at-entry values, and nothing else.
    std::int32_t event = 7, type = 7, length = 7;
    char type_text[8] = "unread";
    EXPECT_EQ(halvik_Session_DEV_GET_EVENT(session_, 'A', ES_FIRST, &event, &type, type_text, 8, &length),
              RC_BAD_PARAMETER);
    // The leading 0 comes from the RC_OK passed in to fit the helper. The rest are the same values
    // the call writes when it is first made, as in the table's DEV_GET_EVENT case.
    EXPECT_EQ(Values(RC_OK, {event, type, length}), "0 -1 -1 0");
    EXPECT_STREQ(type_text, "unread");
    cause = LastError(session_);
    EXPECT_EQ(cause.result, RC_BAD_PARAMETER);
    EXPECT_EQ(cause.text, "a call is already in progress on this session: GET STATUS");
    // Going back to blocking is refused as well while a call is half done. The same request
    // succeeds at the end of this test, once the call has finished.
    EXPECT_EQ(halvik_Session_SetNonBlocking(session_, 0), RC_BAD_PARAMETER);

    // Accessors answer as after a failed call, and leave the record alone.
    EXPECT_EQ(halvik_Session_Get_RespLen(session_), 0);
    std::int32_t identifier = 0, copied = 0;
    char text[16];
    // This accessor fails with a code of its own, yet the next check still finds the earlier text:
    // the failure of an accessor does not replace the recorded cause.
    EXPECT_EQ(halvik_Session_Get_DeviceInfo(session_, 1, &identifier, text, sizeof text, &copied), RC_INVALID_REQUEST);
    EXPECT_EQ(LastError(session_).text, "a call is already in progress on this session: GET STATUS");

    // The call in progress was not disturbed: nothing else went out.
    EXPECT_EQ(peer_.ReadCommand(), "GET STATUS");
    peer_.Write(session_, Frame("OK GET STATUS SCRIPT=RUN DO=IDLE"));
    EXPECT_EQ(halvik_Session_GET_STATUS(session_, &script, &doing), RC_OK);
    // RUN is reported as 1 and IDLE as 3; the first 0 is the result code.
    EXPECT_EQ(Values(RC_OK, {script, doing}), "0 1 3");
    EXPECT_EQ(LastError(session_).result, RC_OK);
    EXPECT_EQ(halvik_Session_SetNonBlocking(session_, 0), RC_OK);
}

TEST_F(NonBlockingTest, TheSameCallWithOtherArgumentsIsRefused) {
    std::int16_t samples[8];
    std::int32_t count = 0;
    ASSERT_EQ(halvik_Session_DEV_GET_WAVEBLOCK(session_, 'A', 4, 1, samples, 8, &count), HALVIK_RC_IN_PROGRESS);
    EXPECT_EQ(halvik_Session_DEV_GET_WAVEBLOCK(session_, 'A', 4, 2, samples, 8, &count), RC_BAD_PARAMETER);
    // The buffer's capacity is part of what makes a call the same, as is the block number in the
    // call before. Both are refused although the command for capacity 4 would read the same on the
    // wire.
    EXPECT_EQ(halvik_Session_DEV_GET_WAVEBLOCK(session_, 'A', 4, 1, samples, 4, &count), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_DEV_GET_WAVEBLOCK32(session_, 'A', 4, 1, nullptr, 0, &count), RC_BAD_PARAMETER);
    EXPECT_EQ(peer_.ReadCommand(), "DEV A GET WAVEBLOCK 4 1");
    peer_.Write(session_, Frame(kBlock1));
    EXPECT_EQ(halvik_Session_DEV_GET_WAVEBLOCK(session_, 'A', 4, 1, samples, 8, &count), RC_OK);
    // The refused calls had other block numbers and sizes, but the result is that of the first:
    // block 1 with room for 8 samples.
    EXPECT_EQ(Samples(RC_OK, samples, count), "0 3 -2048 -1 5");

    // The two widths of a whole waveform are two calls.
    ASSERT_EQ(halvik_Session_Get_WaveformData(session_, 'A', 4, samples, 8, &count), HALVIK_RC_IN_PROGRESS);
    std::int32_t wide[8];
    EXPECT_EQ(halvik_Session_Get_WaveformData32(session_, 'A', 4, wide, 8, &count), RC_BAD_PARAMETER);
    EXPECT_EQ(LastError(session_).text, "a call is already in progress on this session: GET WAVEFORM DATA");
}

// Cancelled, a call leaves nothing behind: no cause, and no step the next
// call would take for its own.
TEST_F(NonBlockingTest, ACancelledCallLeavesNoCauseAndNoStep) {
    ASSERT_EQ(halvik_Session_RESET(session_), HALVIK_RC_IN_PROGRESS);
    std::int32_t count = 0;
    // Refused on purpose: it leaves a cause in the record, which the Disconnect below then has to
    // clear.
    ASSERT_EQ(halvik_Session_GET_DEVICES(session_, &count), RC_BAD_PARAMETER);
    halvik_Session_Disconnect(session_);
    const Cause cause = LastError(session_);
    EXPECT_EQ(Values(cause.result, {cause.os_error}), "0 0");
    EXPECT_EQ(cause.text, "");
    // The text holds the frame's own start mark. The answer is about that character, not about a
    // missing connection or a call in progress, which shows that arguments are checked first and
    // that RESET's step is gone.
    EXPECT_EQ(halvik_Session_DO(session_, "a\x02"), RC_ILLEGAL_CHARACTER);

    // A connect cancelled half-way (a non-blocking connect is under way
    // when it first returns), then made again.
    std::uint16_t port = 0;
    const net::Handle listener = net::ListenLoopback(&port);
    ASSERT_EQ(halvik_Session_Connect(session_, "127.0.0.1", port), HALVIK_RC_IN_PROGRESS);
    halvik_Session_Disconnect(session_);
    net::Close(listener);
    Peer again;
    // The connect goes to another port than the cancelled one. Were the old step still there, the
    // session would refuse this as a call with other arguments.
    again.Connect(session_);
    EXPECT_EQ(halvik_Session_RESET(session_), HALVIK_RC_IN_PROGRESS);
    EXPECT_EQ(again.ReadCommand(), "RESET");
}

// A resumed call that ends with a code nothing named gets the code's words.
TEST_F(NonBlockingTest, AResultNothingNamedIsGivenItsCodesWords) {
    std::int32_t script = 0, doing = 0;
    ASSERT_EQ(halvik_Session_GET_STATUS(session_, &script, &doing), HALVIK_RC_IN_PROGRESS);
    EXPECT_EQ(peer_.ReadCommand(), "GET STATUS");
    // The frame is whole and says OK, but the word after it is no command name. The call ends with
    // a code for which no more exact cause was recorded.
    peer_.Write(session_, Frame("OK NOSUCHWORD"));
    EXPECT_EQ(halvik_Session_GET_STATUS(session_, &script, &doing), RC_NO_COMMAND_NAME);
    EXPECT_EQ(LastError(session_).text, halvik::ResultMessage(RC_NO_COMMAND_NAME));
}

TEST_F(NonBlockingTest, DisconnectAndDestroyCancelTheCallAndFreeEverything) {
    std::int16_t samples[10];
    std::int32_t count = 0;
    ASSERT_EQ(halvik_Session_Get_WaveformData(session_, 'A', 4, samples, 10, &count), HALVIK_RC_IN_PROGRESS);
    EXPECT_EQ(peer_.ReadCommand(), "DEV A GET WAVEINFO 4");
    peer_.Write(session_, Frame(kInfo));
    // The first reply is taken and the next command goes out within this call, so the Disconnect
    // below cancels it between two steps, not at its start.
    ASSERT_EQ(halvik_Session_Get_WaveformData(session_, 'A', 4, samples, 10, &count), HALVIK_RC_IN_PROGRESS);
    EXPECT_EQ(peer_.ReadCommand(), "DEV A GET WAVEBLOCK 4 1");

    halvik_Session_Disconnect(session_);
    EXPECT_EQ(Wanted(session_), 0);
    EXPECT_EQ(halvik_Session_Socket(session_), -1);
    EXPECT_EQ(LastError(session_).result, RC_OK);
    // The same arguments would have resumed the call before the Disconnect. Now it is a new call
    // on a session without a connection.
    EXPECT_EQ(halvik_Session_Get_WaveformData(session_, 'A', 4, samples, 10, &count), RC_NOT_CONNECTED);
    EXPECT_EQ(peer_.ReadCommand(), "(closed)");

    // A command half sent: its frame goes with the connection.
    Peer second;
    second.Connect(session_);
    // Counted once connected, so the numbers below include what the connection itself holds.
    const std::int64_t blocks = mem::LiveBlocks();
    const std::string command(8 << 20, 'x');
    ASSERT_EQ(halvik_Session_SendCmd(session_, command.data(), static_cast<std::int32_t>(command.size())),
              HALVIK_RC_IN_PROGRESS);
    // The one new block is the frame, kept until all of it has been sent.
    EXPECT_EQ(mem::LiveBlocks(), blocks + 1);
    halvik_Session_Disconnect(session_);
    // The frame goes, and with it one block that was live before the send, which is why the count
    // ends below where it started.
    EXPECT_EQ(mem::LiveBlocks(), blocks - 1);

    // Destroyed mid-call: nothing is left behind (the sanitizer build
    // checks what this count cannot).
    Session other;
    Peer third;
    third.Connect(other);
    std::int32_t script = 0, doing = 0;
    ASSERT_EQ(halvik_Session_GET_STATUS(other, &script, &doing), HALVIK_RC_IN_PROGRESS);
    // Release gives up the handle's ownership, so the handle does not destroy the session a second
    // time when the test ends.
    halvik_Session_Destroy(other.Release());
    // Bytes sent before the session was destroyed still reach the peer; the end of the connection
    // is seen after them.
    EXPECT_EQ(third.ReadCommand(), "GET STATUS");
    EXPECT_EQ(third.ReadCommand(), "(closed)");
}

TEST_F(NonBlockingTest, ASendTooBigForTheBuffersGoesOutInTurns) {
    // 8 MiB, meant to be more than the socket buffers of both ends take at once, so that the send
    // has to stop part of the way.
    const std::string command(8 << 20, 'x');
    const auto length = static_cast<std::int32_t>(command.size());
    std::int32_t rc = halvik_Session_SendCmd(session_, command.data(), length);
    std::string arrived;
    int turns = 0;
    while (rc == HALVIK_RC_IN_PROGRESS) {
        ++turns;
        ASSERT_EQ(Wanted(session_), HALVIK_WANT_WRITE);
        // The peer reads what has come, then the host waits and goes on.
        char buffer[1 << 16];
        // A wait of 0 takes what is there and moves on. Reading makes room in the buffers, without
        // which the session's socket would not become writable again.
        while (net::WaitReadable(peer_.accepted(), 0) == net::Ready::kReady) {
            const std::int32_t got = net::Receive(peer_.accepted(), buffer, sizeof buffer);
            ASSERT_GT(got, 0);
            arrived.append(buffer, static_cast<std::size_t>(got));
        }
        WaitOnSession(session_, HALVIK_WANT_WRITE, kPatienceMs);
        // The whole command is passed again, not the part left over. The session knows how far it
        // got, and another length would count as another call.
        rc = halvik_Session_SendCmd(session_, command.data(), length);
    }
    ASSERT_EQ(rc, RC_OK);
    // Shows that the command really did not fit in one go; without a single turn the test would
    // have proved nothing about resuming.
    EXPECT_GT(turns, 0);
    // RC_OK means that the session has handed over its last byte, not that the peer has read it.
    // The 2 are the start and end marks, which makes 8388610 bytes in all.
    while (arrived.size() < command.size() + 2 &&
           net::WaitReadable(peer_.accepted(), kPatienceMs) == net::Ready::kReady) {
        char buffer[1 << 16];
        const std::int32_t got = net::Receive(peer_.accepted(), buffer, sizeof buffer);
        if (got <= 0) break;
        arrived.append(buffer, static_cast<std::size_t>(got));
    }
    // A plain comparison, so that a failure prints the number of bytes and not two texts of 8 MiB.
    EXPECT_TRUE(arrived == Frame(command)) << arrived.size() << " bytes arrived";
}

// ---- time-outs ----------------------------------------------------------------

TEST_F(NonBlockingTest, TheTimeOutRunsAsWantsSaysAndThenEnds) {
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session_, 150), RC_OK);
    ASSERT_EQ(halvik_Session_RESET(session_), HALVIK_RC_IN_PROGRESS);
    std::int32_t left = -2;
    EXPECT_EQ(Wanted(session_, &left), HALVIK_WANT_READ);
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 150);
    // The host waits as long as it was told; nothing comes.
    std::int32_t rc = HALVIK_RC_IN_PROGRESS;
    // A wait may end slightly before the session's own deadline, in which case the call still
    // reports in progress and is asked again. More than one round is therefore normal, and the
    // limit only guards against a deadline that never comes.
    for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 1000; ++round) {
        ASSERT_EQ(Wanted(session_, &left), HALVIK_WANT_READ);
        EXPECT_FALSE(WaitOnSession(session_, HALVIK_WANT_READ, left));
        rc = halvik_Session_RESET(session_);
    }
    EXPECT_EQ(rc, RC_TIMEOUT);
    const Cause cause = LastError(session_);
    EXPECT_EQ(cause.text, "no reply byte within 150 ms; connection closed");
    // A reply that came late could be taken for the answer to the next command, so the connection
    // does not outlive a time-out.
    EXPECT_EQ(halvik_Session_Socket(session_), -1);
}

TEST_F(NonBlockingTest, AReplyThatCameInTimeIsTakenAfterTheDeadline) {
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session_, 50), RC_OK);
    ASSERT_EQ(halvik_Session_RESET(session_), HALVIK_RC_IN_PROGRESS);
    EXPECT_EQ(peer_.ReadCommand(), "RESET");
    peer_.Write(session_, Frame("OK RESET"));
    // The host was busy: it comes back after the deadline.
    std::int32_t left = -1;
    while (Wanted(session_, &left) != 0 && left > 0) std::this_thread::sleep_for(Millis(left));
    // By now Wants reports no time left, but the reply is waiting in the socket. The call has to
    // read what is there before it judges the deadline.
    EXPECT_EQ(halvik_Session_RESET(session_), RC_OK);
}

TEST(Sessions, TheCallLimitEndsACallThatDrips) {
    ScriptedServer server;
    // The frame has 34 bytes. At one byte every 20 ms it needs more than 600 ms, well past the
    // limit of 200 ms, although no single gap is long.
    server.ExpectCommand().Send(Frame("OK GET STATUS SCRIPT=RUN DO=IDLE"), 1, Millis(20));
    Session session;
    ASSERT_EQ(halvik_Session_SetCallLimitMs(session, -1), RC_BAD_PARAMETER);
    ASSERT_EQ(halvik_Session_SetCallLimitMs(session, 200), RC_OK);
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", server.port()), RC_OK);
    std::int32_t script = 0, doing = 0;
    EXPECT_EQ(halvik_Session_GET_STATUS(session, &script, &doing), RC_TIMEOUT);
    EXPECT_EQ(LastError(session).text, "call not finished within 200 ms; connection closed");
    EXPECT_EQ(halvik_Session_Socket(session), -1);
}

// Block 1 answered, block 2 never: the call limit ends the call, whose
// count still covers the block it stored.
TEST(Sessions, AWholeWaveformEndedByTheCallLimitCountsTheSamplesStored) {
    for (const bool non_blocking : {false, true}) {
        ScriptedServer server;
        // The third command is awaited and gets no reply, so the call is stopped with block 1
        // stored and block 2 missing.
        server.Reply(kInfo).Reply(kBlock1).ExpectCommand();
        Session session;
        ASSERT_EQ(halvik_Session_SetCallLimitMs(session, 150), RC_OK);
        ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", server.port()), RC_OK);
        ASSERT_EQ(halvik_Session_SetNonBlocking(session, non_blocking ? 1 : 0), RC_OK);
        std::int16_t samples[10] = {};
        std::int32_t count = -1, rc = HALVIK_RC_IN_PROGRESS;
        // In blocking mode the first round gives the final result and the loop ends there. In
        // non-blocking mode each round waits for what Wants names and makes the call again.
        for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 1000; ++round) {
            rc = halvik_Session_Get_WaveformData(session, 'A', 4, samples, 10, &count);
            if (rc != HALVIK_RC_IN_PROGRESS) break;
            std::int32_t left = 0;
            const std::int32_t events = Wanted(session, &left);
            WaitOnSession(session, events, left);
        }
        const std::string mode = non_blocking ? " (non-blocking)" : " (blocking)";
        EXPECT_EQ(rc, RC_TIMEOUT) << mode;
        EXPECT_EQ(LastError(session).text, "call not finished within 150 ms; connection closed") << mode;
        // Both modes report a count of 3 with the samples of block 1, so a caller can use what had
        // arrived before the limit.
        EXPECT_EQ(Samples(rc, samples, count), Values(RC_TIMEOUT, {3, -2048, -1, 5})) << mode;
    }
}

// A time-out or call limit set while a call waits applies from the next
// call on: the call keeps its own, and its cause names the one that ran.
TEST_F(NonBlockingTest, ATimeOutSetDuringACallAppliesFromTheNextCall) {
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session_, 300), RC_OK);
    // Taken before the call starts its own clock, so the time measured below cannot come out
    // shorter than the time-out that ran.
    const auto start = std::chrono::steady_clock::now();
    std::int32_t rc = halvik_Session_RESET(session_);
    ASSERT_EQ(rc, HALVIK_RC_IN_PROGRESS);
    EXPECT_EQ(halvik_Session_SetTimeoutMs(session_, 50), RC_OK);
    EXPECT_EQ(halvik_Session_SetCallLimitMs(session_, 20), RC_OK);
    for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 1000; ++round) {
        std::int32_t left = 0;
        EXPECT_EQ(Wanted(session_, &left), HALVIK_WANT_READ);
        EXPECT_FALSE(WaitOnSession(session_, HALVIK_WANT_READ, left));
        rc = halvik_Session_RESET(session_);
    }
    EXPECT_EQ(rc, RC_TIMEOUT);
    // Had the 50 ms time-out or the 20 ms limit been applied to the running call, it would have
    // ended well before this.
    EXPECT_GE(std::chrono::steady_clock::now() - start, Millis(300));
    EXPECT_EQ(LastError(session_).text, "no reply byte within 300 ms; connection closed");

    // The time-out closed the connection, so the next call needs a new one.
    Peer next;
    next.Connect(session_);
    ASSERT_EQ(halvik_Session_RESET(session_), HALVIK_RC_IN_PROGRESS);
    std::int32_t left = 0;
    EXPECT_EQ(Wanted(session_, &left), HALVIK_WANT_READ);
    // Of the new time-out of 50 ms and the new limit of 20 ms, Wants gives the nearer. A value up
    // to 20 shows that the settings made during the earlier call are in force.
    EXPECT_LE(left, 20);
}

TEST_F(NonBlockingTest, WantsCountsTheCallLimit) {
    ASSERT_EQ(halvik_Session_SetCallLimitMs(session_, 100), RC_OK);
    ASSERT_EQ(halvik_Session_RESET(session_), HALVIK_RC_IN_PROGRESS);
    std::int32_t left = -2;
    EXPECT_EQ(Wanted(session_, &left), HALVIK_WANT_READ);
    // No time-out is set here, just the limit, so this bound holds because Wants takes the limit
    // into account.
    EXPECT_LE(left, 100);
    std::int32_t rc = HALVIK_RC_IN_PROGRESS;
    for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 1000; ++round) {
        ASSERT_EQ(Wanted(session_, &left), HALVIK_WANT_READ);
        WaitOnSession(session_, HALVIK_WANT_READ, left);
        rc = halvik_Session_RESET(session_);
    }
    EXPECT_EQ(rc, RC_TIMEOUT);
    EXPECT_EQ(LastError(session_).text, "call not finished within 100 ms; connection closed");
}

// A peer that takes the connection and never reads: a big command fills
// the buffers, and each wait to send more may take the time-out.
void HALVIK_CALL KeepTimeOuts(void* user, std::int32_t direction, std::int64_t, const char* bytes,
                              std::int32_t length) {
    // Keeps the time-out records and passes over all other trace events. The bytes are copied by
    // their length, as the text must outlast this callback.
    if (direction == HALVIK_TRACE_TIMEOUT) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(bytes, static_cast<std::size_t>(length));
    }
}

TEST(Sessions, ASendNobodyTakesEndsAfterTheTimeOut) {
    std::uint16_t port = 0;
    // Nothing accepts from this listener. The system still completes the handshake, so the connect
    // succeeds and the bytes sent pile up until the buffers are full.
    const net::Handle listener = net::ListenLoopback(&port);
    Session session;
    std::vector<std::string> timeouts;
    ASSERT_EQ(halvik_Session_SetTrace(session, KeepTimeOuts, &timeouts), RC_OK);
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session, 200), RC_OK);
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", port), RC_OK);
    const std::string command(32 << 20, 'x');
    // A send that times out ends with RC_SOCKET_ERROR, while a reply that times out ends with
    // RC_TIMEOUT. The cause below carries the system's time-out error to tell it from other socket
    // errors.
    EXPECT_EQ(halvik_Session_SendCmd(session, command.data(), static_cast<std::int32_t>(command.size())),
              RC_SOCKET_ERROR);
    const Cause cause = LastError(session);
    EXPECT_EQ(cause.text, "server took no bytes within 200 ms; connection closed");
    EXPECT_EQ(cause.os_error, platform::TimedOutError());
    // One record and no more, with the same words as the cause, so trace and error report agree.
    EXPECT_EQ(timeouts, std::vector<std::string>{cause.text});
    EXPECT_EQ(halvik_Session_Socket(session), -1);
    net::Close(listener);
}

// A host that comes back to a send after its deadline finds the same end.
TEST(Sessions, ANonBlockingSendNobodyTakesEndsOnceItsTimeIsUp) {
    std::uint16_t port = 0;
    const net::Handle listener = net::ListenLoopback(&port);
    Session session;
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session, 100), RC_OK);
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", port), RC_OK);
    ASSERT_EQ(halvik_Session_SetNonBlocking(session, 1), RC_OK);
    const std::string command(32 << 20, 'x');
    const auto length = static_cast<std::int32_t>(command.size());
    std::int32_t rc = halvik_Session_SendCmd(session, command.data(), length);
    // Many more rounds are allowed than elsewhere, since the socket may take the 32 MiB in many
    // small parts before it stops taking any.
    for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 100000; ++round) {
        std::int32_t left = -1;
        EXPECT_EQ(Wanted(session, &left), HALVIK_WANT_WRITE);
        WaitOnSession(session, HALVIK_WANT_WRITE, left);
        rc = halvik_Session_SendCmd(session, command.data(), length);
    }
    EXPECT_EQ(rc, RC_SOCKET_ERROR);
    EXPECT_EQ(LastError(session).text, "server took no bytes within 100 ms; connection closed");
    EXPECT_EQ(halvik_Session_Socket(session), -1);
    net::Close(listener);
}

// ---- connecting ---------------------------------------------------------------

TEST(Sessions, ANonBlockingConnectToARefusingPortFails) {
    std::uint16_t port = 0;
    // The port is bound but nobody listens on it, so a connect is refused. Keeping it bound also
    // stops another program from taking the port during the test.
    const net::Handle held = net::BoundLoopback(&port);
    Session session;
    ASSERT_EQ(halvik_Session_SetNonBlocking(session, 1), RC_OK);
    std::int32_t rc = halvik_Session_Connect(session, "127.0.0.1", port);
    // A refusal may be known at the first call or only after a wait, so the loop may run no rounds
    // at all and its checks apply only while the connect is under way.
    for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 100; ++round) {
        EXPECT_EQ(Wanted(session), HALVIK_WANT_WRITE);
        // The host needs the socket during the connect in order to wait on it, so it is given out
        // before there is a connection.
        EXPECT_NE(halvik_Session_Socket(session), -1);
        EXPECT_EQ(LastError(session).text, "in progress: CONNECT, waiting to connect");
        WaitOnSession(session, HALVIK_WANT_WRITE, kPatienceMs);
        rc = halvik_Session_Connect(session, "127.0.0.1", port);
    }
    EXPECT_EQ(rc, RC_SOCKET_ERROR);
    EXPECT_EQ(LastError(session).text, "connection refused by 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(halvik_Session_Socket(session), -1);
    net::Close(held);
}

#if !defined(_WIN32)
// A listener whose queue is full answers no further SYN: the connect goes
// on until the session's time-out, which Wants counts down.
TEST(Sessions, ANonBlockingConnectNobodyAnswersTimesOut) {
    const FullListener full;
    const std::uint16_t port = full.port();
    Session session;
    ASSERT_EQ(halvik_Session_SetTimeoutMs(session, 200), RC_OK);
    ASSERT_EQ(halvik_Session_SetNonBlocking(session, 1), RC_OK);
    std::int32_t rc = halvik_Session_Connect(session, "127.0.0.1", port);
    // Everything below depends on the connect hanging, so the test stops here if it ended at once.
    ASSERT_EQ(rc, HALVIK_RC_IN_PROGRESS);
    std::int32_t left = -2;
    EXPECT_EQ(Wanted(session, &left), HALVIK_WANT_WRITE);
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 200);
    for (int round = 0; rc == HALVIK_RC_IN_PROGRESS && round < 1000; ++round) {
        Wanted(session, &left);
        EXPECT_FALSE(WaitOnSession(session, HALVIK_WANT_WRITE, left));
        rc = halvik_Session_Connect(session, "127.0.0.1", port);
    }
    // As with a send, a connect that runs out of time is a socket error that carries the system's
    // time-out code.
    EXPECT_EQ(rc, RC_SOCKET_ERROR);
    const Cause cause = LastError(session);
    EXPECT_EQ(cause.text, "no answer from 127.0.0.1:" + std::to_string(port) + " within 200 ms");
    EXPECT_EQ(cause.os_error, platform::TimedOutError());
    EXPECT_EQ(halvik_Session_Socket(session), -1);

    // Cancelled half-way, a connect leaves nothing behind.
    const std::int64_t blocks = mem::LiveBlocks();
    ASSERT_EQ(halvik_Session_Connect(session, "127.0.0.1", port), HALVIK_RC_IN_PROGRESS);
    EXPECT_NE(halvik_Session_Socket(session), -1);
    halvik_Session_Disconnect(session);
    EXPECT_EQ(halvik_Session_Socket(session), -1);
    EXPECT_EQ(Wanted(session), 0);
    EXPECT_EQ(mem::LiveBlocks(), blocks);
}
#endif

// ---- several threads ------------------------------------------------------------

// Each thread drives sessions of its own in one loop; nothing is shared.
TEST(Sessions, NonBlockingSessionsOnManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kSessionsEach = 4;
    constexpr int kRounds = 5;
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (int i = 0; i < kThreads * kSessionsEach; ++i) {
        servers.push_back(std::make_unique<ScriptedServer>());
        // One reply for each round of the one session that will use this server, so every server's
        // script ends exactly when its session is done.
        for (int round = 0; round < kRounds; ++round) servers.back()->Reply("OK GET STATUS SCRIPT=RUN DO=IDLE");
    }
    // Given its full size before any thread starts and not resized later. Each thread writes its
    // own element and the servers' list is only read, so no lock is needed.
    std::vector<std::string> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&servers, &outcomes, t] {
            std::vector<Session> sessions(kSessionsEach);
            std::vector<int> rounds(kSessionsEach, 0);
            std::string& outcome = outcomes[static_cast<std::size_t>(t)];
            for (int i = 0; i < kSessionsEach; ++i) {
                // Thread t takes servers t * 4 to t * 4 + 3; thread 2's session 1, for example,
                // uses server 9. No two sessions share one.
                const std::uint16_t port = servers[static_cast<std::size_t>(t * kSessionsEach + i)]->port();
                // Made while the session is still blocking, so it gives its final result at once:
                // one 0 for each session that connects.
                outcome += Values(halvik_Session_Connect(sessions[static_cast<std::size_t>(i)], "127.0.0.1", port));
                halvik_Session_SetNonBlocking(sessions[static_cast<std::size_t>(i)], 1);
            }
            for (int finished = 0; finished < kSessionsEach;) {
                for (int i = 0; i < kSessionsEach; ++i) {
                    halvik_session* session = sessions[static_cast<std::size_t>(i)];
                    int& done = rounds[static_cast<std::size_t>(i)];
                    if (done == kRounds) continue;
                    std::int32_t script = 0, doing = 0;
                    const std::int32_t rc = halvik_Session_GET_STATUS(session, &script, &doing);
                    if (rc == HALVIK_RC_IN_PROGRESS) {
                        // Waits at most 1 ms, because the thread has other sessions that may be
                        // ready while this one is not.
                        WaitOnSession(session, HALVIK_WANT_READ, 1);
                        continue;
                    }
                    outcome += " " + Values(rc, {script, doing});
                    // A session that fails would fail in every later round too. Setting 4 here
                    // makes the step below reach 5, so it counts as finished and the loop can
                    // still end.
                    if (rc != RC_OK) done = kRounds - 1;
                    if (++done == kRounds) ++finished;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Four connects give "0000", then 4 sessions with 5 rounds each give 20 times " 0 1 3". The
    // results are all alike, so the order in which the sessions finish does not matter.
    std::string expected = "0000";
    for (int i = 0; i < kSessionsEach * kRounds; ++i) expected += " 0 1 3";
    for (const std::string& outcome : outcomes) EXPECT_EQ(outcome, expected);
}

}  // namespace
}  // namespace halvik::testing
