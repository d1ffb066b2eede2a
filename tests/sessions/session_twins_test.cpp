// Every export and its session twin, given the same reply, give the same
// result, the same values and the same command on the wire; and the twin's
// last error carries that result.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "halvik.h"
#include "halvik_session.h"
#include "platform/socket_api.h"
#include "support/default_session.h"
#include "support/scripted_server.h"
#include "support/session_handle.h"
#include "support/twin_calls.h"

namespace {

using halvik::testing::Lines;
using halvik::testing::ScriptedServer;

using namespace halvik::testing::twin;

// A buffer's size as the interface takes it.
template <std::size_t N>
constexpr std::int32_t SizeOf(const char (&)[N]) {
    return static_cast<std::int32_t>(N);
}

// The result codes and values of a run, as text.
class Outcome {
public:
    Outcome& operator<<(long long value) {
        text_ += std::to_string(value) + " ";
        return *this;
    }
    Outcome& Text(const char* buffer, std::int32_t length) {
        // A length of zero or less gives '', so a count still at its starting -1 does not become a
        // huge size. The quotes keep an empty text visible in the outcome.
        text_ += "'" + std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0) + "' ";
        return *this;
    }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

// One script of calls, run twice by the test: first with a null session, which stands for the
// exports, then with a real one. The replies are queued afresh for each run, so they must match
// the commands of a single run in number and order.
struct TwinCase {
    const char* name;
    std::vector<std::string> replies;
    std::function<void(halvik_session*, std::uint16_t, Outcome&)> run;
    std::int32_t last = RC_OK;  // the result of the last call, for LastError
};

void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

const std::string kEvent =
    Lines({"OK DEV EVENT=12", "TYPE=3:ALPHA", "TIME=1:2:3:4:5:6:7.5", "WAVE=4:2", ">A1=10", ">B2 = xyz"});
const std::string kInfo = Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=2"});
// Three samples of three hex digits each, 800, FFF and 005, split over two lines; kBlock2 brings
// two more, 001 and FFF, so the whole waveform has five.
const std::string kBlock1 = Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005"});
const std::string kBlock2 = Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:0", ">001FFF"});

std::vector<TwinCase> Cases() {
    return {
        {"Timeout",
         {"OK RESET", "OK RESET"},
         [](halvik_session* s, std::uint16_t port, Outcome& o) {
             // The calls in a << chain have effects and run left to right, which C++17 guarantees:
             // here 0, -1 and 3 are set in turn, and elsewhere an output is read only after the
             // call before it has filled it.
             o << Set_Timeout(s, 0) << Set_Timeout(s, -1) << Set_Timeout(s, 3);
             // The longest time-out still lets a connect and an answered
             // command through.
             o << Set_Timeout(s, INT32_MAX) << RESET(s);
             // The second RESET goes over a fresh connection made under the longest time-out,
             // which is why a run is given the port and why the server may have accepted more than
             // one connection by the end.
             Disconnect(s);
             o << Connect(s, "127.0.0.1", port) << RESET(s);
         }},
        {"RawExchange",
         {"OK GET TIME=1:2"},
         [](halvik_session* s, std::uint16_t, Outcome& o) {
             // Outputs start at -1, so one that a call leaves untouched shows as -1 in the
             // outcome.
             std::int32_t length = -1, copied = -1;
             char text[32];
             o << SendCmd(s, "GET TIME", 8) << WaitCmdResp(s, &length) << length << Get_RespLen(s);
             o << Get_Response(s, text, 5, &copied);
             o.Text(text, copied) << copied;
             // One command holds the byte 02 that opens a frame, the other has a negative length.
             // The second is the last call, so its RC_BAD_PARAMETER is what LastError has to
             // return.
             o << SendCmd(s, "A\x02", 2) << SendCmd(s, "A", -1);
         },
         RC_BAD_PARAMETER},
        {"ServerTexts",
         {"ERROR Device busy", "WARNING careful"},
         [](halvik_session* s, std::uint16_t, Outcome& o) {
             std::int32_t written = -1;
             char text[32];
             o << RESET(s) << Get_ERROR_Msg(s, text, SizeOf(text), &written);
             o.Text(text, written) << EXIT(s) << Get_WARNING_Msg(s, text, SizeOf(text), &written);
             o.Text(text, written);
         },
         RC_OK},
        {"Devices",
         {Lines({"OK GET DEVICES COUNT=2", "DEV1=scope:A:ready", "DEV2=probe::idle"})},
         [](halvik_session* s, std::uint16_t, Outcome& o) {
             std::int32_t count = -1, identifier = -1, copied = -1;
             char text[32];
             o << GET_DEVICES(s, &count) << count;
             o << Get_DeviceInfo(s, 1, &identifier, text, SizeOf(text), &copied) << identifier;
             o.Text(text, copied) << Get_DeviceInfo(s, 2, &identifier, text, 3, &copied) << copied;
         },
         RC_UNKNOWN_FORMAT},
        {"Logs",
         {Lines({"OK GET LOG COUNT=1", "LOG1=boot", ">first", ">second"})},
         [](halvik_session* s, std::uint16_t, Outcome& o) {
             std::int32_t count = -1, contents = -1, copied = -1;
             char text[32];
             o << GET_LOG(s, "today", &count) << count;
             o << Get_LogInfo(s, 1, text, SizeOf(text), &contents, &copied) << contents;
             o.Text(text, copied) << Get_LogContents(s, 1, text, SizeOf(text), &copied);
             o.Text(text, copied) << Get_LogInfo(s, 2, text, SizeOf(text), &contents, &copied);
         },
         RC_NOT_FOUND},
        {"Control",
         {"OK GET STATUS SCRIPT=PAUSE DO=ERROR", "OK DO", "OK FILE", "OK SCRIPT", "OK SCRIPT", "OK EXIT"},
         [](halvik_session* s, std::uint16_t, Outcome& o) {
             std::int32_t script = 7, doing = 7;
             o << GET_STATUS(s, &script, &doing) << script << doing;
             o << DO(s, "MEASURE 3") << FILE_OPEN(s, "data/a.txt") << SCRIPT_SOURCE(s, "main.scr");
             // The six replies serve six of the seven calls: SCRIPT_Ctrl with 4 must send nothing,
             // or it would use up "OK EXIT" and leave RESET with no reply.
             o << SCRIPT_Ctrl(s, SA_RESUME) << SCRIPT_Ctrl(s, 4) << RESET(s);  // RESET answered "OK EXIT"
         },
         RC_COMMAND_MISMATCH},
        {"Event",
         {kEvent},
         [](halvik_session* s, std::uint16_t, Outcome& o) {
             std::int32_t event = -1, type = -1, length = -1;
             char text[16];
             o << DEV_GET_EVENT(s, 'A', ES_PREV, &event, &type, text, SizeOf(text), &length) << event << type;
             o.Text(text, length);
             std::int32_t t[6] = {};
             double real = 0;
             o << Get_EventTime(s, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &real) << t[0] << t[5]
               << static_cast<long long>(real * 10);
             std::int32_t first = -1, second = -1, fields = -1, copied = -1;
             o << Get_EventWaveInfo(s, &first, &second) << first << second;
             o << Get_EventNumFields(s, &fields) << fields;
             o << Get_EventFieldName(s, 2, text, 15, &copied);
             // The name is asked for as "b2" while the reply spells it "B2", with a blank before
             // the equals sign, so the twins must also agree on how names are matched. "Q" is
             // neither of the two fields and ends the case with RC_NOT_FOUND.
             o.Text(text, copied) << Get_EventFieldValue(s, "b2", text, 15, &copied);
             o.Text(text, copied) << Get_EventFieldValue(s, "Q", text, 15, &copied);
         },
         RC_NOT_FOUND},
        {"Waveform",
         {kInfo, kBlock1, kInfo, kBlock1, kBlock2},
         [](halvik_session* s, std::uint16_t, Outcome& o) {
             double a = 0, c = 0, d = 0;
             std::int32_t b = 0, e = 0, f = 0, blocks = 0, count = -1;
             // Multiplying by 100 before the cast keeps two decimals of the double: 1.25 is
             // recorded as 125 rather than 1.
             o << DEV_GET_WAVEINFO(s, 'A', 4, &a, &b, &c, &d, &e, &f, &blocks) << static_cast<long long>(a * 100) << b
               << static_cast<long long>(c * 100) << static_cast<long long>(d * 100) << e << f << blocks;
             std::int16_t samples[8] = {};
             o << DEV_GET_WAVEBLOCK(s, 'A', 4, 1, samples, 8, &count) << count << samples[0] << samples[2];
             // This one call takes the last three replies, the info and both blocks. Samples 3 and
             // 4 come from the second block, since the first fills only 0 to 2, and so show that
             // the blocks are joined.
             o << Get_WaveformData(s, 'A', 4, samples, 8, &count) << count << samples[3] << samples[4];
         }},
        {"Disconnected",
         {},
         [](halvik_session* s, std::uint16_t, Outcome& o) {
             Disconnect(s);
             std::int32_t count = 7;
             // Starting count at 7 makes it visible whether a failed call changes it. WaitCmdResp
             // gets a null pointer, yet the expected result is RC_NOT_CONNECTED, so the missing
             // connection counts first.
             o << RESET(s) << GET_DEVICES(s, &count) << count << WaitCmdResp(s, nullptr);
         },
         RC_NOT_CONNECTED},
    };
}

class SessionTwinTest : public ::testing::TestWithParam<TwinCase> {};

TEST_P(SessionTwinTest, TwinGivesWhatItsExportGives) {
    const TwinCase& c = GetParam();
    ScriptedServer server;
    halvik_session* session = nullptr;
    ASSERT_EQ(halvik_Session_Create(&session), RC_OK);
    std::string outcomes[2];
    std::vector<std::string> commands[2];
    for (int twin = 0; twin < 2; ++twin) {
        halvik_session* s = twin == 1 ? session : nullptr;
        for (const std::string& reply : c.replies) server.Reply(reply);
        // One server serves both runs and its command list keeps growing, so the size before the
        // run marks where this run's own commands begin.
        const std::size_t before = server.Commands().size();
        ASSERT_EQ(Connect(s, "127.0.0.1", server.port()), RC_OK);
        Outcome outcome;
        c.run(s, server.port(), outcome);
        outcomes[twin] = outcome.str();
        if (s != nullptr) {
            std::int32_t os_error = -1, length = 0;
            char text[8];
            // Asked right after the run, before Disconnect and Set_Timeout come in between.
            EXPECT_EQ(halvik_Session_LastError(s, &os_error, text, SizeOf(text), &length), c.last);
        }
        ASSERT_TRUE(server.WaitDone());
        const std::vector<std::string> all = server.Commands();
        commands[twin].assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        Disconnect(s);
        // The exports share one default session that outlives the test, so a time-out such as the
        // INT32_MAX of the Timeout case would otherwise carry over into later cases.
        Set_Timeout(s, 5);
        ASSERT_TRUE(server.WaitClosedByClient(server.Accepted()));
    }
    EXPECT_EQ(outcomes[1], outcomes[0]);
    EXPECT_EQ(commands[1], commands[0]);
    halvik_Session_Destroy(session);
}

INSTANTIATE_TEST_SUITE_P(Twins, SessionTwinTest, ::testing::ValuesIn(Cases()),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(SessionTwins, LastErrorRefusesMissingPointers) {
    halvik_session* session = nullptr;
    ASSERT_EQ(halvik_Session_Create(&session), RC_OK);
    std::int32_t os_error = 7, length = 7;
    char text[4] = "##";
    EXPECT_EQ(halvik_Session_LastError(session, nullptr, text, 4, &length), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Session_LastError(session, &os_error, text, 4, nullptr), RC_BAD_PARAMETER);
    // A null text is accepted when its capacity is 0. The result is RC_OK with zeros in both
    // outputs, which also shows that the two refusals above were not recorded as the session's
    // last error.
    EXPECT_EQ(halvik_Session_LastError(session, &os_error, nullptr, 0, &length), RC_OK);
    EXPECT_EQ(os_error, 0);
    EXPECT_EQ(length, 0);
    halvik_Session_Destroy(session);
}

// ---- stale frames -------------------------------------------------------------

std::string Devices(int count) { return Lines({"OK GET DEVICES COUNT=" + std::to_string(count), "DEV1=x:A:y"}); }

struct Traced {
    std::vector<std::int32_t> directions;
    std::vector<std::string> texts;
};

void HALVIK_CALL Trace(void* user, std::int32_t direction, std::int64_t, const char* bytes, std::int32_t length) {
    auto* traced = static_cast<Traced*>(user);
    traced->directions.push_back(direction);
    traced->texts.emplace_back(bytes, static_cast<std::size_t>(length));
}

// Waits until bytes the server sent after a reply taken whole have come.
void WaitUntilReadable(halvik_session* s) {
    const halvik::platform::SocketHandle socket =
        s != nullptr ? halvik_Session_Socket(s) : halvik::testing::DefaultSession().connection.Handle();
    ASSERT_EQ(halvik::platform::Sockets().wait(socket, halvik::platform::kReadable, 5000,
                                               halvik::platform::WaitStyle::kPlain),
              halvik::platform::WaitResult::kReady);
}

// The server sends a reply again, in a later read than the first: a
// session drops it before its next command goes out (and says so in the
// trace, and in the cause should that command fail); the 32 exports keep
// taking what waits, as they always have.
TEST(SessionTwins, AReplySentTwiceAnswersNoLaterCommandOfASession) {
    for (const bool on_session : {false, true}) {
        ScriptedServer server;
        server.Reply(Devices(2));
        halvik::testing::Session own;
        halvik_session* s = on_session ? static_cast<halvik_session*>(own) : nullptr;
        Traced traced;
        if (on_session) {
            ASSERT_EQ(halvik_Session_SetTrace(s, Trace, &traced), RC_OK);
        }
        ASSERT_EQ(Connect(s, "127.0.0.1", server.port()), RC_OK);
        std::int32_t count = -1;
        EXPECT_EQ(GET_DEVICES(s, &count), RC_OK);
        EXPECT_EQ(count, 2);
        server.Send(halvik::testing::Frame(Devices(9)));
        // The repeated reply must be in the socket before the next command goes out; without the
        // wait it could come later, and the counts expected below would depend on timing.
        WaitUntilReadable(s);
        server.Reply(Devices(3));
        EXPECT_EQ(GET_DEVICES(s, &count), RC_OK);
        // The session drops the waiting 9 and reads the reply to its own command, 3; the exports
        // take the first frame waiting, 9.
        EXPECT_EQ(count, on_session ? 3 : 9);
        if (!on_session) {
            Disconnect(s);
            continue;
        }
        ASSERT_GE(traced.directions.size(), 4u);
        // Entries 0 to 2 are the connect, the command sent and the reply received; the dropped
        // frame comes next, before the second command is traced.
        EXPECT_EQ(traced.directions[3], HALVIK_TRACE_PARTIAL);
        EXPECT_EQ(traced.texts[3], halvik::testing::Frame(Devices(9)));

        // Dropped before a command that then fails: the cause counts them.
        ASSERT_EQ(halvik_Session_SetTimeoutMs(s, 100), RC_OK);
        const std::string stale = halvik::testing::Frame("OK RESET");
        // The stale frame would be a fitting reply to RESET, and the server answers that command
        // with nothing, so RC_TIMEOUT shows that the frame was dropped and not taken as the
        // answer.
        server.Send(stale).ExpectCommand();
        WaitUntilReadable(s);
        EXPECT_EQ(RESET(s), RC_TIMEOUT);
        char text[300];
        std::int32_t os_error = 0, length = 0;
        EXPECT_EQ(halvik_Session_LastError(s, &os_error, text, SizeOf(text), &length), RC_TIMEOUT);
        EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)),
                  "no reply byte within 100 ms; connection closed; " + std::to_string(stale.size()) +
                      " stale bytes dropped before the command");
    }
}

}  // namespace
