// The framed exchange against a scripted loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/allocator.h"
#include "halvik.h"
#include "support/case_names.h"
#include "support/connected_test.h"
#include "support/deadlines.h"
#include "support/default_session.h"

namespace {

using halvik::testing::Connected;
using halvik::testing::DefaultSession;

using namespace std::string_literals;
using halvik::testing::ConnectedTest;
using halvik::testing::Frame;
using halvik::testing::Lines;
using halvik::testing::Millis;
using halvik::testing::PrintTo;
using halvik::testing::Scaled;

// Raw commands go out through halvik_SendCmd and replies come back through halvik_WaitCmdResp,
// while the script on server_ decides which bytes arrive, in what pieces and when. Exchange chains
// SendText, Wait and Payload into one Outcome, so a test can compare a result code and a payload.
// Parameterised suites vary the bytes in both directions, and single tests follow the last reply
// and the connection through failures. Time-out, connection and last reply carry over between
// calls, so the order of calls within a test matters.
int32_t SendText(std::string_view text) { return halvik_SendCmd(text.data(), static_cast<int32_t>(text.size())); }

// The last reply's payload, as the reader hands it to the parser.
std::string Payload() {
    // Reads the session's reply directly because halvik_Get_Response stops at the first NUL, while
    // a payload may contain more bytes after one.
    const char* text = DefaultSession().reply.Payload();
    const int32_t length = DefaultSession().reply.PayloadLength();
    EXPECT_EQ(length, halvik_Get_RespLen());
    // An empty payload comes with a null pointer, which must not reach the std::string constructor
    // below.
    if (length == 0) {
        EXPECT_EQ(text, nullptr);
        return {};
    }
    return std::string(text, static_cast<size_t>(length));
}

// Waits for a reply; the payload on RC_OK, the result code otherwise.
struct Outcome {
    int32_t result;
    std::string payload;
};
Outcome Wait() {
    // No length can be -7, so the marker shows whether the call wrote to it.
    int32_t length = -7;
    const int32_t result = halvik_WaitCmdResp(&length);
    if (result != RC_OK) {
        EXPECT_EQ(length, -7) << "length written on failure";
        // A failed wait also drops the reply held before it, so the response length falls to 0.
        EXPECT_EQ(halvik_Get_RespLen(), 0);
        return {result, {}};
    }
    EXPECT_EQ(length, halvik_Get_RespLen());
    return {result, Payload()};
}

Outcome Exchange(std::string_view command) {
    const int32_t sent = SendText(command);
    // Waiting after a failed send would discard the last reply, which a refused command has to
    // leave in place.
    if (sent != RC_OK) return {sent, {}};
    return Wait();
}

class ExchangeTest : public ConnectedTest {};

TEST_F(ExchangeTest, SendsFrameAndReadsReply) {
    // Both replies are queued up front; the server hands out one for each command it reads.
    server_.Reply(Lines({"OK GET COUNT=2", "DEV1=x:A:y"})).Reply("OK RESET");
    Outcome first = Exchange("GET DEVICES");
    EXPECT_EQ(first.result, RC_OK);
    EXPECT_EQ(first.payload, "OK GET COUNT=2\r\nDEV1=x:A:y");
    Outcome second = Exchange("RESET");
    EXPECT_EQ(second.result, RC_OK);
    EXPECT_EQ(second.payload, "OK RESET");
    ASSERT_TRUE(server_.WaitDone());
    // A frame is 0x02, the command and 0x03, and consecutive frames follow each other without a
    // separator.
    EXPECT_EQ(server_.Received(), "\x02GET DEVICES\x03\x02RESET\x03");
}

// ---- What goes on the wire --------------------------------------------

struct WireCase {
    // The length is kept apart from the text so that a case can pass a null pointer, a NUL inside
    // the command, or bytes beyond the end.
    const char* name;
    const char* text;
    int32_t length;
    std::string wire;
};

class SendCmdWireTest : public ConnectedTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(SendCmdWireTest, SendsExactlyTheFrame) {
    // The server reads one command and sends nothing back; the test is over once the bytes have
    // been recorded.
    server_.ExpectCommand();
    EXPECT_EQ(halvik_SendCmd(GetParam().text, GetParam().length), RC_OK);
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Received(), GetParam().wire);
}

// Some literals are split after \x02 because a hex escape swallows any hex digits that follow, so
// an 'A' or 'D' directly behind it would become part of the number. In the case "AB\x03" with
// length 2 the frame byte lies outside the command and must neither be sent nor cause a refusal.
INSTANTIATE_TEST_SUITE_P(Exchange, SendCmdWireTest,
                         ::testing::Values(WireCase{"Empty", "", 0, "\x02\x03"s},
                                           WireCase{"NullTextWithLengthZero", nullptr, 0, "\x02\x03"s},
                                           WireCase{"Command", "GET STATUS", 10, "\x02GET STATUS\x03"s},
                                           WireCase{"LengthNotTerminator", "GET STATUS", 3, "\x02GET\x03"s},
                                           WireCase{"NulIsData", "A\0B", 3,
                                                    "\x02"
                                                    "A\0B\x03"s},
                                           WireCase{"BytesBeyondLengthIgnored", "AB\x03", 2,
                                                    "\x02"
                                                    "AB\x03"s},
                                           WireCase{"PercentIsData", "DO %s%n", 7,
                                                    "\x02"
                                                    "DO %s%n\x03"s}),
                         [](const auto& named) { return std::string(named.param.name); });

// A command that must be refused, with the code expected: RC_ILLEGAL_CHARACTER for a frame byte
// within the length, RC_BAD_PARAMETER for a length or pointer that cannot be used.
struct RefusalCase {
    const char* name;
    const char* text;
    int32_t length;
    int32_t result;
};

class SendCmdRefusalTest : public ConnectedTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SendCmdRefusalTest, SendsNothing) {
    EXPECT_EQ(halvik_SendCmd(GetParam().text, GetParam().length), GetParam().result);
    // The server expects a single command. Had any part of the refused one gone out, it would
    // stand before PING in the recorded bytes.
    server_.ExpectCommand();
    EXPECT_EQ(SendText("PING"), RC_OK);
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Received(), "\x02PING\x03");
}

// A frame byte is refused wherever it stands. In the ten bytes of the injected command, the 0x03
// after "DO A" would end the frame and the 0x02 would open another, so the server would read EXIT
// as a command of its own.
INSTANTIATE_TEST_SUITE_P(Exchange, SendCmdRefusalTest,
                         ::testing::Values(RefusalCase{"LeadingStx", "\x02GET", 4, RC_ILLEGAL_CHARACTER},
                                           RefusalCase{"InnerStx", "GE\x02T", 4, RC_ILLEGAL_CHARACTER},
                                           RefusalCase{"TrailingStx", "GET\x02", 4, RC_ILLEGAL_CHARACTER},
                                           RefusalCase{"OnlyStx", "\x02", 1, RC_ILLEGAL_CHARACTER},
                                           RefusalCase{"LeadingEtx", "\x03GET", 4, RC_ILLEGAL_CHARACTER},
                                           RefusalCase{"InnerEtx", "GET\x03X", 5, RC_ILLEGAL_CHARACTER},
                                           RefusalCase{"TrailingEtx", "RESET\x03", 6, RC_ILLEGAL_CHARACTER},
                                           RefusalCase{"OnlyEtx", "\x03", 1, RC_ILLEGAL_CHARACTER},
                                           RefusalCase{"InjectedSecondCommand",
                                                       "DO A\x03\x02"
                                                       "EXIT",
                                                       10, RC_ILLEGAL_CHARACTER},
                                           RefusalCase{"NegativeLength", "GET", -1, RC_BAD_PARAMETER},
                                           RefusalCase{"MostNegativeLength", "GET", INT32_MIN, RC_BAD_PARAMETER},
                                           RefusalCase{"NullTextWithLength", nullptr, 4, RC_BAD_PARAMETER}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(ExchangeTest, FailedSendKeepsLastReply) {
    server_.Reply("FIRST");
    ASSERT_EQ(Exchange("A").result, RC_OK);
    // The send is refused before any wait, so the reply to A remains the last one.
    EXPECT_EQ(SendText("B\x02"), RC_ILLEGAL_CHARACTER);
    char buffer[16] = {};
    int32_t length = 0;
    EXPECT_EQ(halvik_Get_Response(buffer, sizeof buffer, &length), RC_OK);
    EXPECT_EQ(length, 5);
    // The length is given explicitly because halvik_Get_Response adds no terminator.
    EXPECT_EQ(std::string(buffer, 5), "FIRST");
}

TEST_F(ExchangeTest, WaitWithoutLengthPointerStillReceives) {
    server_.Reply("OK RESET");
    ASSERT_EQ(SendText("RESET"), RC_OK);
    // The length pointer is optional; the reply is stored all the same and its size is available
    // from halvik_Get_RespLen.
    EXPECT_EQ(halvik_WaitCmdResp(nullptr), RC_OK);
    EXPECT_EQ(Payload(), "OK RESET");
}

// ---- Finding the frame in the stream ----------------------------------

struct FramingCase {
    // The raw stream the server sends, the size of the pieces it is cut into, and the payload that
    // must come out.
    const char* name;
    std::string bytes;
    size_t piece_size;
    std::string payload;
};

class FramingTest : public ConnectedTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, YieldsThePayload) {
    // The pause keeps the pieces apart, since TCP may otherwise join several small sends into one
    // read.
    server_.ExpectCommand().Send(GetParam().bytes, GetParam().piece_size, Millis(20));
    Outcome outcome = Exchange("CMD");
    EXPECT_EQ(outcome.result, RC_OK);
    EXPECT_EQ(outcome.payload, GetParam().payload);
    // The same through the exports: the whole length, and the bytes up to
    // any NUL, with nothing written after a payload free of NULs.
    const std::string& payload = GetParam().payload;
    // Without a NUL, find returns npos and substr keeps the whole payload.
    const std::string text = payload.substr(0, payload.find('\0'));
    EXPECT_EQ(halvik_Get_RespLen(), static_cast<int32_t>(payload.size()));
    char buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    int32_t copied = -7;
    EXPECT_EQ(halvik_Get_Response(buffer, sizeof buffer, &copied), RC_OK);
    EXPECT_EQ(copied, static_cast<int32_t>(text.size()));
    EXPECT_EQ(std::string(buffer, text.size()), text);
    // For "AB\0CD" the copy holds "AB" and buffer[2] is the payload's own NUL; for "ABC" buffer[3]
    // must still be '#'. A new case has to stay shorter than the 32-byte buffer for this index to
    // be valid.
    EXPECT_EQ(buffer[text.size()], text.size() < payload.size() ? '\0' : '#');
}

// An ETX counts only after an STX: "x\x03\x02OK\x03" in pieces of two arrives as "x\x03", "\x02O"
// and "K\x03", and the first piece must not end the search. Once the payload has begun, a further
// STX is plain data. The frame of "OK FILE" has nine bytes, so pieces of eight leave its ETX alone
// in the last one.
INSTANTIATE_TEST_SUITE_P(Exchange, FramingTest,
                         ::testing::Values(FramingCase{"JunkBeforeStx", "junk\r\n" + Frame("OK DO"), 0, "OK DO"},
                                           FramingCase{"EtxBeforeStxIgnored", "\x03x\x03" + Frame("OK DO"), 0, "OK DO"},
                                           FramingCase{"SecondStxIsPayload",
                                                       Frame("A\x02"
                                                             "B\x02"),
                                                       0,
                                                       "A\x02"
                                                       "B\x02"},
                                           FramingCase{"EmptyPayload", Frame(""), 0, ""},
                                           FramingCase{"OneBytePayload", Frame("A"), 0, "A"},
                                           FramingCase{"TwoBytePayload", Frame("AB"), 0, "AB"},
                                           FramingCase{"ThreeBytePayload", Frame("ABC"), 0, "ABC"},
                                           FramingCase{"NulInPayload", Frame("AB\0CD"s), 0, "AB\0CD"s},
                                           FramingCase{"OneByteReads", "j" + Frame("OK EXIT"), 1, "OK EXIT"},
                                           FramingCase{"EtxBeforeStxInEarlierRead", "x\x03\x02OK\x03", 2, "OK"},
                                           FramingCase{"StxAndEtxInDifferentReads",
                                                       "\x02OK GE"
                                                       "T\x03"s,
                                                       6, "OK GET"},
                                           FramingCase{"EtxAloneInLastRead", Frame("OK FILE"), 8, "OK FILE"},
                                           FramingCase{"StxAloneInFirstRead", Frame("OK FILE"), 1, "OK FILE"}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(ExchangeTest, BytesAfterEtxNeverReachNextExchange) {
    // All in one read: the bytes after the ETX, a whole frame among them,
    // are dropped with the exchange.
    server_.ExpectCommand().Send("junk" + Frame("FIRST") + "tail" + Frame("STALE") + "\x02open");
    ASSERT_EQ(SendText("A"), RC_OK);
    // Waiting for the script first puts all the bytes on their way before the client starts to
    // read.
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(Wait().payload, "FIRST");
    server_.Reply("SECOND");
    Outcome second = Exchange("B");
    EXPECT_EQ(second.result, RC_OK);
    // If leftovers were kept between exchanges, this would be "STALE".
    EXPECT_EQ(second.payload, "SECOND");
}

// ---- The response limit -----------------------------------------------

struct LimitCase {
    // The prefix is sent in front of the frame, and payload_size leaves out the two frame bytes.
    const char* name;
    std::string prefix;
    size_t payload_size;
    size_t piece_size;
    int32_t result;
};

class ResponseLimitTest : public ConnectedTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ResponseLimitTest, CountsEveryByteOfTheExchange) {
    // The payload is built from its size, which keeps strings of over 16000 characters out of the
    // table.
    const std::string payload(GetParam().payload_size, 'p');
    server_.ExpectCommand().Send(GetParam().prefix + Frame(payload), GetParam().piece_size, Millis(5));
    Outcome outcome = Exchange("BIG");
    EXPECT_EQ(outcome.result, GetParam().result);
    // A refused reply yields no payload to compare.
    if (GetParam().result == RC_OK) {
        EXPECT_EQ(outcome.payload, payload);
    }
}

// The limit is 16384 bytes for the exchange, frame bytes and junk included: 16382 + 2 just fits,
// as does 1 + 16381 + 2, and one byte more in either case is too many. In pieces of 4000 no single
// read comes near the limit, so the count has to run across reads.
INSTANTIATE_TEST_SUITE_P(Exchange, ResponseLimitTest,
                         ::testing::Values(LimitCase{"LargestPayload", "", 16382, 0, RC_OK},
                                           LimitCase{"OneByteTooMany", "", 16383, 0, RC_RESPONSE_TOO_LARGE},
                                           LimitCase{"JunkCounts", "j", 16381, 0, RC_OK},
                                           LimitCase{"JunkCountsOver", "j", 16382, 0, RC_RESPONSE_TOO_LARGE},
                                           LimitCase{"LargestInPieces", "", 16382, 4000, RC_OK},
                                           LimitCase{"OverInPieces", "", 16383, 4000, RC_RESPONSE_TOO_LARGE}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(ExchangeTest, TooMuchWaitingAtOnceIsNeverReceived) {
    halvik_Set_Timeout(1);
    server_.Reply("FIRST");
    ASSERT_EQ(Exchange("A").result, RC_OK);
    // The baseline is taken while the first reply is held, so it includes the block that stores
    // it.
    const int64_t with_storage = halvik::mem::LiveBlocks();

    // With its frame bytes this comes to 20002 bytes, well over the limit.
    server_.ExpectCommand().Send(Frame(std::string(20000, 'x')));
    ASSERT_EQ(SendText("B"), RC_OK);
    ASSERT_TRUE(server_.WaitDone());  // every byte is waiting before the wait
    EXPECT_EQ(Wait().result, RC_RESPONSE_TOO_LARGE);
    // Exactly one block fewer means that the first reply's storage was given up and that the
    // failed wait left none of its own behind.
    EXPECT_EQ(halvik::mem::LiveBlocks(), with_storage - 1) << "storage not released";
    char buffer[8] = "#######";
    int32_t length = -1;
    // With no reply held the call still succeeds: it reports length 0 and leaves the buffer alone.
    EXPECT_EQ(halvik_Get_Response(buffer, sizeof buffer, &length), RC_OK);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(std::string(buffer), "#######");

    // The bytes stay in the connection: the next wait meets them again.
    EXPECT_EQ(Wait().result, RC_RESPONSE_TOO_LARGE);
    // An oversized reply does not end the connection, but further waits run into the same bytes
    // until the caller reconnects.
    EXPECT_TRUE(Connected());

    // A new connection starts with an empty stream, so FRESH is not preceded by the 20002 bytes.
    halvik_Disconnect();
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    server_.Reply("FRESH");
    EXPECT_EQ(Exchange("C").payload, "FRESH");
}

// ---- Time-outs and a server that hangs up -----------------------------

TEST_F(ExchangeTest, LateReplyIsTakenByNextExchange) {
    halvik_Set_Timeout(1);
    // The reply leaves 1500 ms after the command, half a second past the one-second time-out, so
    // the first wait has to miss it.
    server_.ExpectCommand().Pause(Millis(1500)).Send(Frame("LATE")).ExpectCommand();
    ASSERT_EQ(SendText("FIRST"), RC_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Wait().result, RC_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound is 100 ms under the time-out to allow for timer tolerance, and the upper one
    // is wide so that a slow machine does not fail the test.
    EXPECT_GE(waited, Millis(900));
    EXPECT_LT(waited, Millis(1000) + Scaled(Millis(3000)));
    EXPECT_TRUE(Connected());

    Outcome next = Exchange("SECOND");
    EXPECT_EQ(next.result, RC_OK);
    // Replies carry nothing that ties them to a command, so the second exchange gets the answer to
    // the first. A caller that carries on after a time-out has to reckon with this shift.
    EXPECT_EQ(next.payload, "LATE");
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Commands(), (std::vector<std::string>{"FIRST", "SECOND"}));
}

// Bytes that never make up a complete frame, sent by a server that then stays silent with the
// connection open.
struct QuietCase {
    const char* name;
    std::string bytes;
};

class QuietServerTest : public ConnectedTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietServerTest, TimesOutAndStaysConnected) {
    halvik_Set_Timeout(1);
    server_.ExpectCommand().Send(GetParam().bytes);
    // Each case lacks a part of the frame, and the wait runs its full second; incomplete data does
    // not cut it short.
    EXPECT_EQ(Exchange("GET STATUS").result, RC_TIMEOUT);
    // A time-out leaves the connection usable, in contrast to a server that hangs up.
    EXPECT_TRUE(Connected());
}

INSTANTIATE_TEST_SUITE_P(Exchange, QuietServerTest,
                         ::testing::Values(QuietCase{"Silent", ""}, QuietCase{"NoStx", "OK GET\x03"},
                                           QuietCase{"NoEtx", "\x02OK GET"}),
                         [](const auto& named) { return std::string(named.param.name); });

// The bytes sent before the end, and whether the server ends with a reset or an orderly close.
struct HangUpCase {
    const char* name;
    std::string before;
    bool reset;
};

class HangUpTest : public ConnectedTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpTest, EndsTheConnection) {
    server_.ExpectCommand().Send(GetParam().before);
    if (GetParam().reset) {
        server_.Reset();
    } else {
        server_.Close();
    }
    // Close and reset give the same code, and part of a reply received before them does not change
    // it.
    EXPECT_EQ(Exchange("GET STATUS").result, RC_SOCKET_ERROR);
    EXPECT_FALSE(Connected());
    // The failed wait has already dropped the connection, so later calls are refused at once
    // without a halvik_Disconnect.
    EXPECT_EQ(SendText("GET STATUS"), RC_NOT_CONNECTED);
    EXPECT_EQ(Wait().result, RC_NOT_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Exchange, HangUpTest,
                         ::testing::Values(HangUpCase{"Close", "", false}, HangUpCase{"Reset", "", true},
                                           HangUpCase{"CloseMidReply", "\x02OK GE", false},
                                           HangUpCase{"ResetMidReply", "\x02OK GE", true}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(ExchangeTest, LastReplyOutlivesDisconnectUntilNextWait) {
    server_.Reply("OK GET COUNT=0");
    ASSERT_EQ(Exchange("GET DEVICES").result, RC_OK);
    halvik_Disconnect();
    // The reply belongs to the session and not to the connection, so disconnecting does not free
    // it.
    EXPECT_EQ(Payload(), "OK GET COUNT=0");
    EXPECT_EQ(SendText("GET DEVICES"), RC_NOT_CONNECTED);
    // A failed send leaves the reply alone; it is the wait that discards it, even when there is no
    // connection to wait on.
    EXPECT_EQ(Payload(), "OK GET COUNT=0");
    EXPECT_EQ(Wait().result, RC_NOT_CONNECTED);  // forgets the reply
    EXPECT_EQ(Payload(), "");
}

// ---- Reading the payload ----------------------------------------------

struct CopyCase {
    // The count is what the caller offers, and the length is what comes back: the characters
    // copied, or -1 when the text was cut.
    const char* name;
    std::string payload;
    int32_t count;
    int32_t length;
    std::string buffer;  // the 8-byte buffer afterwards, '#' untouched
};

class GetResponseTest : public ConnectedTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(GetResponseTest, CopiesAtMostThePayload) {
    server_.Reply(GetParam().payload);
    ASSERT_EQ(Exchange("CMD").result, RC_OK);
    // The counts in the table must not exceed these eight bytes, since the library has no other
    // measure of the buffer.
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    int32_t length = 99;
    EXPECT_EQ(halvik_Get_Response(buffer, GetParam().count, &length), RC_OK);
    EXPECT_EQ(length, GetParam().length);
    // Comparing all eight bytes also catches writes beyond the copied part.
    EXPECT_EQ(std::string(buffer, sizeof buffer), GetParam().buffer);
}

// Text ends at the first NUL or at the payload's end. "AB\0CD" with count 8 copies the NUL too and
// reports 2; with count 2 the text fits exactly and still reports 2; with count 1 it is cut and
// reports -1. HELLO with count 3 is cut as well, but a count of 0 reports 0.
INSTANTIATE_TEST_SUITE_P(Exchange, GetResponseTest,
                         ::testing::Values(CopyCase{"CountZero", "HELLO", 0, 0, "########"},
                                           CopyCase{"CountSmaller", "HELLO", 3, -1, "HEL#####"},
                                           CopyCase{"CountEqual", "HELLO", 5, 5, "HELLO###"},
                                           CopyCase{"CountLargerAddsNoNul", "HELLO", 8, 5, "HELLO###"},
                                           CopyCase{"EmptyPayload", "", 8, 0, "########"},
                                           CopyCase{"PercentLiteral", "%s%d%n", 8, 6, "%s%d%n##"},
                                           CopyCase{"NulEndsCopy", "AB\0CD"s, 8, 2, "AB\0#####"s},
                                           CopyCase{"NulAtCount", "AB\0CD"s, 2, 2, "AB######"},
                                           CopyCase{"CutBeforeNul", "AB\0CD"s, 1, -1, "A#######"}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(ExchangeTest, NulInPayloadCountsInLength) {
    server_.Reply("AB\0CD"s);
    ASSERT_EQ(Exchange("CMD").result, RC_OK);
    // The response length counts the NUL and what follows it, 5 in all, where halvik_Get_Response
    // reports 2 for the same payload.
    EXPECT_EQ(halvik_Get_RespLen(), 5);
    EXPECT_EQ(Payload(), "AB\0CD"s);
}

TEST_F(ExchangeTest, GetResponseRefusesBadArguments) {
    server_.Reply("HELLO");
    ASSERT_EQ(Exchange("CMD").result, RC_OK);
    char buffer[8] = "#######";
    int32_t length = 99;
    // Refusals come before any write, so the length keeps its 99 and the buffer its filling.
    EXPECT_EQ(halvik_Get_Response(buffer, -1, &length), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_Get_Response(nullptr, 8, &length), RC_BAD_PARAMETER);
    EXPECT_EQ(length, 99);
    EXPECT_EQ(halvik_Get_Response(buffer, 8, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(std::string(buffer), "#######");
    EXPECT_EQ(length, 99);
    // A refused read does not disturb the stored reply; a corrected call can still fetch it.
    EXPECT_EQ(Payload(), "HELLO");
}

}  // namespace
