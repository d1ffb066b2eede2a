// Event records end to end against the scripted server: the command on the
// wire, the event number and type, and the accessors that read the time,
// wave and field lines out of the last reply.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "halvik.h"
#include "support/connected_test.h"
#include "support/host_buffer.h"

namespace {

using namespace std::string_literals;
using halvik::testing::ConnectedTest;
using halvik::testing::Frame;
using halvik::testing::HostBuffer;
using halvik::testing::kUntouched;
using halvik::testing::Lines;

// Tests here queue scripted replies on server_, make an event export send its command and parse
// the answer, then compare the result code and out-values exactly. Out-values start as markers
// such as kUnset, which tells a value the library wrote from one it left alone. EventTest::Receive
// puts a reply in place for the time, wave and field accessors, which read the last parsed reply
// without a command of their own. A reply has to be queued before the call that consumes it, and
// the bytes on the wire are compared after WaitDone.
constexpr int32_t kUnset = 77;

// The blanks around the second field's '=' matter: its name reads back as "B2 " with length 3,
// while its value drops the leading blank and reads "xyz".
const std::string kExampleReply =
    Lines({"OK DEV EVENT=12", "TYPE=3:ALPHA", "TIME=1:2:3:4:5:6:7.5", "WAVE=4:2", ">A1=10", ">B2 = xyz"});

// The out-values of halvik_DEV_GET_EVENT, set to markers.
struct EventOuts {
    // The members themselves are the out-pointers, so a second Get on the same object starts from
    // the first call's results and not from the markers. A test that needs markers again has to
    // take a fresh EventOuts.
    int32_t Get(int32_t device, int32_t selector, int32_t count = 20) {
        return halvik_DEV_GET_EVENT(device, selector, &event, &type, text.bytes, count, &length);
    }
    int32_t event = kUnset;
    int32_t type = kUnset;
    int32_t length = kUnset;
    HostBuffer text;
};

class EventTest : public ConnectedTest {
protected:
    // Makes `reply` the last parsed reply through the event command.
    void Receive(const std::string& reply, int32_t expected = RC_OK) {
        // The reply is queued first because Get does not return until the exchange has ended.
        server_.Reply(reply);
        EventOuts outs;
        // A failed ASSERT leaves only this helper; the calling test carries on with whatever reply
        // was parsed before.
        ASSERT_EQ(outs.Get('A', ES_CURRENT), expected);
    }

    // Sends one RESET and checks it is all the server ever received.
    void ExpectNothingElseSent() {
        // RESET acts as an end marker: had an earlier call sent a command, its frame would stand
        // in front of RESET in the received bytes and the comparison would fail.
        server_.Reply("OK RESET");
        EXPECT_EQ(halvik_RESET(), RC_OK);
        // The script has to finish before the record is compared, or bytes still under way would
        // be missed.
        ASSERT_TRUE(server_.WaitDone());
        EXPECT_EQ(server_.Received(), Frame("RESET"));
    }
};

// ---- The event command ----------------------------------------------------

TEST_F(EventTest, SendsDeviceLetterAndSelectorWord) {
    // The device is a 32-bit number of which the low byte goes out: 0x7A00 + 'C' is 0x7A43 and
    // gives 0x43, and -256 + 'D' is 0xFFFFFF44 and gives 0x44. Letter case is kept, and '%' and
    // 0xE9 pass through unchanged.
    const struct {
        int32_t device;
        int32_t selector;
        const char* wire;
    } cases[] = {
        {'A', ES_FIRST, "DEV A GET EVENT FIRST"},
        {'A', ES_LAST, "DEV A GET EVENT LAST"},
        {'A', ES_NEXT, "DEV A GET EVENT NEXT"},
        {'b', ES_PREV, "DEV b GET EVENT PREV"},
        {'%', ES_CURRENT, "DEV % GET EVENT CURRENT"},
        {0x7A00 + 'C', ES_FIRST, "DEV C GET EVENT FIRST"},  // only the low byte
        {-256 + 'D', ES_FIRST, "DEV D GET EVENT FIRST"},
        {0xE9, ES_LAST, "DEV \xE9 GET EVENT LAST"},
    };
    // The cases share one connection, so the expected bytes are their frames joined in the same
    // order, with nothing between them.
    std::string wire;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        // An event number without a type line is enough for RC_OK, which keeps the replies short.
        server_.Reply("OK DEV EVENT=1");
        EventOuts outs;
        EXPECT_EQ(outs.Get(c.device, c.selector), RC_OK);
        wire += Frame(c.wire);
    }
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Received(), wire);
}

// A frame byte as the device letter would end the command's frame early.
TEST_F(EventTest, FrameByteAsDeviceLetterIsRefused) {
    // The check has to look at the low byte that would be sent and not at the whole number: 0x102
    // ends in 0x02, and -256 + 0x03 is 0xFFFFFF03 and ends in 0x03.
    for (const int32_t device : {0x02, 0x03, 0x100 + 0x02, -256 + 0x03}) {
        SCOPED_TRACE(device);
        EventOuts outs;
        EXPECT_EQ(outs.Get(device, ES_FIRST), RC_ILLEGAL_CHARACTER);
        // The refusal comes after the out-values are reset, so the event reads -1 and not the
        // marker.
        EXPECT_EQ(outs.event, -1);
        double real = 7.0;
        int32_t a = kUnset, b = kUnset, c = kUnset, blocks = kUnset;
        // One variable stands in for three real out-values, since the test looks at the result and
        // the block count and not at the reals.
        EXPECT_EQ(halvik_DEV_GET_WAVEINFO(device, 4, &real, &a, &real, &real, &b, &c, &blocks), RC_ILLEGAL_CHARACTER);
        EXPECT_EQ(blocks, 0);
        int16_t samples[4] = {};
        EXPECT_EQ(halvik_DEV_GET_WAVEBLOCK(device, 4, 1, samples, 4, &a), RC_ILLEGAL_CHARACTER);
        EXPECT_EQ(halvik_Get_WaveformData(device, 4, samples, 4, &a), RC_ILLEGAL_CHARACTER);
        // The variable is an out-value of three calls in turn, and its final zero is checked once,
        // after the last of them.
        EXPECT_EQ(a, 0);
    }
    ExpectNothingElseSent();
}

TEST_F(EventTest, ExampleEventNumberAndType) {
    server_.Reply(kExampleReply);
    EventOuts outs;
    EXPECT_EQ(outs.Get('A', ES_NEXT, 10), RC_OK);
    EXPECT_EQ(outs.event, 12);
    EXPECT_EQ(outs.type, 3);
    EXPECT_EQ(outs.length, 5);
    // The six-byte string takes in the literal's NUL. With a count of 10 there is room for a
    // terminator after ALPHA, yet the reported length stays 5 because it leaves the NUL out.
    EXPECT_EQ(outs.text.Text(6), std::string("ALPHA", 6));
    EXPECT_TRUE(outs.text.UntouchedFrom(6));
}

// One reply and what halvik_DEV_GET_EVENT makes of it. An event or type of -1 stands for a number
// that was not obtained; a length of 0 goes with absent or empty type text, and -1 with text that
// did not fit the count.
struct EventCase {
    const char* label;
    std::string reply;
    int32_t count;
    int32_t result;
    int32_t event;
    int32_t type;
    int32_t length;
    std::string written;  // the type buffer's first bytes; the rest untouched
};

TEST_F(EventTest, EventResultFollowsTheReply) {
    // A terminator is written only where the count leaves room: ALPHA with count 10 gets one, with
    // count 5 fills the buffer without one and reports 5, and with count 4 leaves ALPH and reports
    // -1. The event number is stored before it is judged, so -3 comes back together with
    // RC_UNKNOWN_FORMAT, and the type line is then not read. A bad type line likewise fails the
    // call but keeps the event number already found.
    const std::vector<EventCase> cases = {
        {"no event number", Lines({"OK DEV", "TYPE=3:A"}), 10, RC_UNKNOWN_FORMAT, -1, -1, 0, ""},
        {"event number not decimal", "OK DEV EVENT=x1", 10, RC_UNKNOWN_FORMAT, -1, -1, 0, ""},
        {"negative event number", Lines({"OK DEV EVENT=-3", "TYPE=3:A"}), 10, RC_UNKNOWN_FORMAT, -3, -1, 0, ""},
        {"no type line", Lines({"OK DEV EVENT=0", "TIME=1:2:3:4:5:6:7"}), 10, RC_OK, 0, -1, 0, ""},
        {"type text keeps its colons", Lines({"OK DEV EVENT=4", "TYPE=3:A:B"}), 10, RC_OK, 4, 3, 3, "A:B\0"s},
        {"type tag in any case", Lines({"ok dev EVENT=4", "type=-2:x"}), 10, RC_OK, 4, -2, 1, "x\0"s},
        {"empty type text", Lines({"OK DEV EVENT=4", "TYPE=3:"}), 10, RC_OK, 4, 3, 0, "\0"s},
        {"type text fills the count", Lines({"OK DEV EVENT=4", "TYPE=3:ALPHA"}), 5, RC_OK, 4, 3, 5, "ALPHA"},
        {"type text cut", Lines({"OK DEV EVENT=4", "TYPE=3:ALPHA"}), 4, RC_OK, 4, 3, -1, "ALPH"},
        {"no type count", Lines({"OK DEV EVENT=4", "TYPE=3:ALPHA"}), 0, RC_OK, 4, 3, -1, ""},
        {"type text literal", Lines({"OK DEV EVENT=4", "TYPE=3:%s%d"}), 10, RC_OK, 4, 3, 4, "%s%d\0"s},
        {"type number alone", Lines({"OK DEV EVENT=4", "TYPE=3"}), 10, RC_UNKNOWN_FORMAT, 4, -1, 0, ""},
        {"type number not decimal", Lines({"OK DEV EVENT=4", "TYPE=x:ALPHA"}), 10, RC_UNKNOWN_FORMAT, 4, -1, 0, ""},
        {"type number of 20 characters", Lines({"OK DEV EVENT=4", "TYPE=00000000000000000003:X"}), 10, RC_OK, 4, 3, 1,
         "X\0"s},
        {"type number of 21 characters", Lines({"OK DEV EVENT=4", "TYPE=000000000000000000003:X"}), 10,
         RC_UNKNOWN_FORMAT, 4, -1, 0, ""},
        {"type line inside a run", Lines({"OK DEV EVENT=4", ">TYPE=3:A"}), 10, RC_OK, 4, -1, 0, ""},
        {"first of two type lines", Lines({"OK DEV EVENT=4", "TYPE=1:A", "TYPE=2:B"}), 10, RC_OK, 4, 1, 1, "A\0"s},
        {"other keyword", "OK GET EVENT=4", 10, RC_COMMAND_MISMATCH, -1, -1, 0, ""},
        {"server error", "ERROR no such device", 10, RC_SERVER_ERROR, -1, -1, 0, ""},
        {"server warning", "WARNING no events", 10, RC_SERVER_WARNING, -1, -1, 0, ""},
        {"not an ok reply", "NOPE", 10, RC_BAD_OK_RESPONSE, -1, -1, 0, ""},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.label);
        server_.Reply(c.reply);
        EventOuts outs;
        EXPECT_EQ(outs.Get('A', ES_NEXT, c.count), c.result);
        EXPECT_EQ(outs.event, c.event);
        EXPECT_EQ(outs.type, c.type);
        EXPECT_EQ(outs.length, c.length);
        // The s suffix on a row's text keeps its final NUL, so size() tells whether a terminator
        // is expected: "A\0"s demands two bytes, while plain "ALPH" demands four and no NUL.
        EXPECT_EQ(outs.text.Text(static_cast<int32_t>(c.written.size())), c.written);
        EXPECT_TRUE(outs.text.UntouchedFrom(c.written.size()));
    }
}

TEST_F(EventTest, ServerTextsAfterRefusal) {
    // Replies are served in the order they are queued, one for each command. The second has two
    // blanks after WARNING, and both are gone from the text read back.
    server_.Reply("ERROR no such device").Reply("WARNING  no events");
    EventOuts outs;
    EXPECT_EQ(outs.Get('A', ES_NEXT), RC_SERVER_ERROR);
    char text[32] = {};
    int32_t written = 0;
    EXPECT_EQ(halvik_Get_ERROR_Msg(text, sizeof text, &written), RC_OK);
    EXPECT_STREQ(text, "no such device");
    EXPECT_EQ(outs.Get('A', ES_NEXT), RC_SERVER_WARNING);
    EXPECT_EQ(halvik_Get_WARNING_Msg(text, sizeof text, &written), RC_OK);
    // The buffer still held the longer "no such device", so without a new terminator this would
    // read "no eventsevice".
    EXPECT_STREQ(text, "no events");
}

using Call = std::function<int32_t()>;

// A refused call and the state it must leave. A bad selector is found after the out-values are
// reset, giving -1, -1 and 0; a missing pointer is found before, so the markers stay.
struct RefusedCase {
    const char* label;
    Call call;
    int32_t event;  // out-values afterwards
    int32_t type;
    int32_t length;
};

// Calls with a bad selector or a missing pointer: nothing may be sent.
std::vector<RefusedCase> RefusedEventCalls(EventOuts& outs) {
    // The lambdas refer to the caller's object, which must outlive the returned vector. A null
    // type buffer is refused here because its count is 1, and the last row shows that the pointer
    // check precedes the selector check, as its markers survive.
    return {
        {"selector 5", [&] { return outs.Get('A', 5); }, -1, -1, 0},
        {"selector -1", [&] { return outs.Get('A', -1); }, -1, -1, 0},
        {"selector min", [&] { return outs.Get('A', INT32_MIN); }, -1, -1, 0},
        {"no event number",
         [&] { return halvik_DEV_GET_EVENT('A', ES_NEXT, nullptr, &outs.type, outs.text.bytes, 5, &outs.length); },
         kUnset, kUnset, kUnset},
        {"no type number",
         [&] { return halvik_DEV_GET_EVENT('A', ES_NEXT, &outs.event, nullptr, outs.text.bytes, 5, &outs.length); },
         kUnset, kUnset, kUnset},
        {"no type length",
         [&] { return halvik_DEV_GET_EVENT('A', ES_NEXT, &outs.event, &outs.type, outs.text.bytes, 5, nullptr); },
         kUnset, kUnset, kUnset},
        {"no type buffer",
         [&] { return halvik_DEV_GET_EVENT('A', ES_NEXT, &outs.event, &outs.type, nullptr, 1, &outs.length); }, kUnset,
         kUnset, kUnset},
        {"no pointer and a bad selector",
         [&] { return halvik_DEV_GET_EVENT('A', 9, &outs.event, &outs.type, outs.text.bytes, 5, nullptr); }, kUnset,
         kUnset, kUnset},
    };
}

TEST_F(EventTest, RefusesBadArgumentsBeforeSending) {
    // The second pass runs without a connection and expects the same codes, which shows that
    // arguments are judged before the connection is.
    for (const bool connected : {true, false}) {
        if (!connected) halvik_Disconnect();
        EventOuts outs;
        for (const RefusedCase& c : RefusedEventCalls(outs)) {
            SCOPED_TRACE(c.label);
            // Assigning restores the markers but keeps the object's address, which the lambdas in
            // the table still refer to.
            outs = EventOuts();
            EXPECT_EQ(c.call(), RC_BAD_PARAMETER);
            EXPECT_EQ(outs.event, c.event);
            EXPECT_EQ(outs.type, c.type);
            EXPECT_EQ(outs.length, c.length);
            EXPECT_TRUE(outs.text.UntouchedFrom(0));
        }
        // The closing RESET needs a connection, so the wire is checked in the first pass only.
        if (connected) ExpectNothingElseSent();
    }
}

TEST_F(EventTest, TypeBufferMayBeMissingWithoutCount) {
    server_.Reply(Lines({"OK DEV EVENT=4", "TYPE=3:ALPHA"}));
    int32_t event = kUnset;
    int32_t type = kUnset;
    int32_t length = kUnset;
    // A null buffer is accepted when the count is 0, in contrast to the refused call with a count
    // of 1. The length of -1 then reports that ALPHA did not fit.
    EXPECT_EQ(halvik_DEV_GET_EVENT('A', ES_NEXT, &event, &type, nullptr, 0, &length), RC_OK);
    EXPECT_EQ(event, 4);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(length, -1);
}

TEST_F(EventTest, WithoutConnection) {
    halvik_Disconnect();
    EventOuts outs;
    // These arguments are valid, so the call gets past their check and resets the out-values
    // before it finds no connection.
    EXPECT_EQ(outs.Get('A', ES_NEXT), RC_NOT_CONNECTED);
    EXPECT_EQ(outs.event, -1);
    EXPECT_EQ(outs.type, -1);
    EXPECT_EQ(outs.length, 0);
}

// ---- Time and wave lines --------------------------------------------------

struct TimeOuts {
    // Passes the six integers in line order and the real last. The markers 77 and 7.7 show how far
    // the reading of the line got.
    int32_t Get() { return halvik_Get_EventTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &real); }
    int32_t t[6] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
    double real = 7.7;
};

// The real has three outcomes: the parsed number, 0.0 when the six integers were good but the real
// was not, and the marker 7.7 when the call stopped at an integer.
struct TimeCase {
    const char* line;
    int32_t result;
    std::vector<int32_t> integers;  // the six out-values afterwards
    double real;
};

TEST_F(EventTest, TimeLineFieldByField) {
    // Integers are stored one by one until the first bad field, so 1:2:3:x leaves 1, 2, 3 and then
    // markers. An integer counts only with its closing colon: in 1:2:3:4:5:6 the sixth is not
    // stored. The real takes the rest of the line, so a trailing blank or 7:8 spoils it. A number
    // of 20 characters is read, and the same one with another leading zero is refused.
    const std::vector<TimeCase> cases = {
        {"TIME=1:2:3:4:5:6:7.5", RC_OK, {1, 2, 3, 4, 5, 6}, 7.5},
        {"time=-1:0:3:4:5:2147483647:-1.5E2", RC_OK, {-1, 0, 3, 4, 5, INT32_MAX}, -150.0},
        {"TIME=1:2:3:x:5:6:7.5", RC_INVALID_REQUEST, {1, 2, 3, kUnset, kUnset, kUnset}, 7.7},
        {"TIME=:2:3:4:5:6:7.5", RC_INVALID_REQUEST, {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset}, 7.7},
        {"TIME=1:2:3:4:5:6", RC_INVALID_REQUEST, {1, 2, 3, 4, 5, kUnset}, 7.7},
        {"TIME=1:2:3:4:5:6:", RC_INVALID_REQUEST, {1, 2, 3, 4, 5, 6}, 0.0},
        {"TIME=1:2:3:4:5:6:7.5 ", RC_INVALID_REQUEST, {1, 2, 3, 4, 5, 6}, 0.0},
        {"TIME=1:2:3:4:5:6:7:8", RC_INVALID_REQUEST, {1, 2, 3, 4, 5, 6}, 0.0},
        {"TIME=1:00000000000000000002:3:4:5:6:7", RC_OK, {1, 2, 3, 4, 5, 6}, 7.0},
        {"TIME=1:000000000000000000002:3:4:5:6:7",
         RC_INVALID_REQUEST,
         {1, kUnset, kUnset, kUnset, kUnset, kUnset},
         7.7},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The line of nines follows as a decoy. No nine may appear in the results, even when the
        // first TIME line is malformed, because the search stops at the first match.
        Receive(Lines({"OK DEV EVENT=1", c.line, "TIME=9:9:9:9:9:9:9"}));
        TimeOuts outs;
        EXPECT_EQ(outs.Get(), c.result);
        EXPECT_EQ(std::vector<int32_t>(outs.t, outs.t + 6), c.integers);
        // Exact comparison of doubles holds here, since both sides come from the same decimal
        // value or are the untouched marker.
        EXPECT_EQ(outs.real, c.real);
    }
}

struct WaveCase {
    const char* line;
    int32_t result;
    int32_t first;
    int32_t second;
};

TEST_F(EventTest, WaveLineNumbers) {
    // The first number is stored before the second is looked at, so WAVE=4:x leaves 4 and a
    // marker, whereas WAVE=4 has no colon and stores nothing. A blank may end the second number,
    // as in "0 extra", but a further colon may not.
    const WaveCase cases[] = {
        {"WAVE=4:2", RC_OK, 4, 2},
        {"wave=-4:0 extra", RC_OK, -4, 0},
        {"WAVE=4:2:1", RC_INVALID_REQUEST, 4, kUnset},
        {"WAVE=4:x", RC_INVALID_REQUEST, 4, kUnset},
        {"WAVE=x:2", RC_INVALID_REQUEST, kUnset, kUnset},
        {"WAVE=4", RC_INVALID_REQUEST, kUnset, kUnset},
        {"WAVE=000000000000000000004:2", RC_INVALID_REQUEST, kUnset, kUnset},
    };
    for (const WaveCase& c : cases) {
        SCOPED_TRACE(c.line);
        Receive(Lines({"OK DEV EVENT=1", c.line}));
        int32_t first = kUnset;
        int32_t second = kUnset;
        EXPECT_EQ(halvik_Get_EventWaveInfo(&first, &second), c.result);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST_F(EventTest, ExampleTimeAndWave) {
    Receive(kExampleReply);
    TimeOuts time;
    EXPECT_EQ(time.Get(), RC_OK);
    EXPECT_EQ(std::vector<int32_t>(time.t, time.t + 6), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(time.real, 7.5);
    int32_t first = kUnset;
    int32_t second = kUnset;
    // Reading the time line does not use the reply up; the wave line is taken from the same parsed
    // reply afterwards.
    EXPECT_EQ(halvik_Get_EventWaveInfo(&first, &second), RC_OK);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second, 2);
}

// ---- Named fields ---------------------------------------------------------

int32_t NumFields() {
    int32_t count = kUnset;
    const int32_t result = halvik_Get_EventNumFields(&count);
    // Folds the two results into one number so that a test needs one comparison: a count on
    // success, the negated result code on failure, where the count itself is not looked at.
    return result == RC_OK ? count : -result;
}

// Fields are numbered from 1. The maximum counts characters without the terminator, so a buffer
// must hold maximum + 1 bytes: a maximum of 1 on "B2 " reports 1 and writes 'B' and a NUL.
struct NameCase {
    int32_t field;
    int32_t maximum;
    int32_t result;
    int32_t copied;
    std::string written;  // the buffer's first bytes; the rest untouched
};

// The name is matched as a prefix of the text after '>', ignoring letter case, and the value is
// what follows it.
struct ValueCase {
    const char* name;
    int32_t maximum;
    int32_t result;
    int32_t copied;
    std::string written;
};

void ExpectNames(const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << c.field << " maximum " << c.maximum);
        // A fresh buffer for each case lets UntouchedFrom prove that nothing was written past the
        // expected bytes.
        HostBuffer name;
        int32_t copied = kUnset;
        EXPECT_EQ(halvik_Get_EventFieldName(c.field, name.bytes, c.maximum, &copied), c.result);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(name.Text(static_cast<int32_t>(c.written.size())), c.written);
        EXPECT_TRUE(name.UntouchedFrom(c.written.size()));
    }
}

// Works as ExpectNames does, but looks fields up by name. A lookup that fails with RC_NOT_FOUND
// must set copied to 0 and leave the buffer alone, without even a terminator.
void ExpectValues(const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "name '" << c.name << "' maximum " << c.maximum);
        HostBuffer value;
        int32_t copied = kUnset;
        EXPECT_EQ(halvik_Get_EventFieldValue(c.name, value.bytes, c.maximum, &copied), c.result);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(value.Text(static_cast<int32_t>(c.written.size())), c.written);
        EXPECT_TRUE(value.UntouchedFrom(c.written.size()));
    }
}

TEST_F(EventTest, ExampleFields) {
    Receive(kExampleReply);
    EXPECT_EQ(NumFields(), 2);
    // A maximum of 0 or below still writes the terminator. Field 3 is merely absent and sets
    // copied to 0, while 0 and -1 can never be field numbers and leave copied at its marker.
    ExpectNames({
        {1, 20, RC_OK, 2, "A1\0"s},
        {2, 20, RC_OK, 3, "B2 \0"s},
        {2, 1, RC_OK, 1, "B\0"s},
        {2, 0, RC_OK, 0, "\0"s},
        {2, -5, RC_OK, 0, "\0"s},
        {3, 20, RC_NOT_FOUND, 0, ""},
        {0, 20, RC_BAD_PARAMETER, kUnset, ""},
        {-1, 20, RC_BAD_PARAMETER, kUnset, ""},
    });
    // Blanks and '=' after the matched prefix are skipped: b2 leaves " = xyz" and yields "xyz",
    // and A leaves "1=10", where nothing is skipped. An empty name matches the first field. A
    // match cannot run over a line end, so a name that spans two lines is not found.
    ExpectValues({
        {"b2", 20, RC_OK, 3, "xyz\0"s},
        {"A1", 20, RC_OK, 2, "10\0"s},
        {"A", 20, RC_OK, 4, "1=10\0"s},
        {"", 20, RC_OK, 5, "A1=10\0"s},
        {"b2", 2, RC_OK, 2, "xy\0"s},
        {"b2", 0, RC_OK, 0, "\0"s},
        {"A1=10", 20, RC_OK, 0, "\0"s},
        {"A1=10\r\nB", 20, RC_NOT_FOUND, 0, ""},
        {"Q", 20, RC_NOT_FOUND, 0, ""},
    });
}

TEST_F(EventTest, FieldsAcrossRunsAndLineEnds) {
    // The ordinary line X=9 parts two runs; >x is too short to be a line.
    Receive(Lines(
        {"OK DEV EVENT=1", ">A=1", "X=9", ">B=2", ">x", ">E=3", "WAVE=1:1", ">NOEQUALS", ">K = \t=ab\rcd", ">=lead"}));
    // Seven lines start with '>' and one of them is too short, which leaves six. The numbering
    // runs on across the ordinary lines between them.
    EXPECT_EQ(NumFields(), 6);
    // A field without '=' gives its whole line as the name, and one that starts with '=' has an
    // empty name but is still found with RC_OK.
    ExpectNames({
        {1, 20, RC_OK, 1, "A\0"s},
        {2, 20, RC_OK, 1, "B\0"s},
        {3, 20, RC_OK, 1, "E\0"s},
        {4, 20, RC_OK, 8, "NOEQUALS\0"s},
        {5, 20, RC_OK, 2, "K \0"s},
        {6, 20, RC_OK, 0, "\0"s},
        {7, 20, RC_NOT_FOUND, 0, ""},
    });
    // X stands on an ordinary line and so is no field. Asking for "=" reaches the last field, the
    // only one whose text starts with that sign.
    ExpectValues({
        {"e", 20, RC_OK, 1, "3\0"s},
        {"X", 20, RC_NOT_FOUND, 0, ""},
        {"noequals", 20, RC_OK, 0, "\0"s},
        {"NO", 20, RC_OK, 6, "EQUALS\0"s},
        {"K", 20, RC_OK, 2, "ab\0"s},  // blanks and '=' passed over; ends at the CR
        {"", 20, RC_OK, 3, "A=1\0"s},
        {"=", 20, RC_OK, 4, "lead\0"s},
    });
}

TEST_F(EventTest, FieldNamesMatchInAnyLetterCase) {
    // Every letter, asked for in one case, finds the field written in the other.
    Receive(Lines({"OK DEV EVENT=1", ">ABCDEFGHIJKLMNOPQRSTUVWXYZ=upper", ">abcdefghijklmnopqrstuvwxyz=lower"}));
    // The '=' in the name makes the whole alphabet part of the match. Both fields fit, and the
    // first in the reply wins, which gives "upper" here and "lower" once the order is swapped
    // below.
    ExpectValues({{"abcdefghijklmnopqrstuvwxyz=", 20, RC_OK, 5, "upper\0"s}, {"SIZE", 20, RC_NOT_FOUND, 0, ""}});
    Receive(Lines({"OK DEV EVENT=1", ">abcdefghijklmnopqrstuvwxyz=lower", ">ABCDEFGHIJKLMNOPQRSTUVWXYZ=upper",
                   ">size=4", ">@=at", ">[=bracket"}));
    // In ASCII '@' and '`', like '[' and '{', differ by the same 0x20 as the two cases of a
    // letter. A comparison that simply masked that bit would wrongly find the last two names.
    ExpectValues({{"ABCDEFGHIJKLMNOPQRSTUVWXYZ=", 20, RC_OK, 5, "lower\0"s},
                  {"SIZE", 20, RC_OK, 1, "4\0"s},
                  {"sIzE=", 20, RC_OK, 1, "4\0"s},
                  // '`' and '{', beside 'a' and 'z', are no letters: they do not
                  // stand for '@' and '['.
                  {"@", 20, RC_OK, 2, "at\0"s},
                  {"`", 20, RC_NOT_FOUND, 0, ""},
                  {"{", 20, RC_NOT_FOUND, 0, ""}});
}

TEST_F(EventTest, FieldExportsNeedADeviceReply) {
    // The first reply has a '>' line but the wrong keyword, which shows that the keyword decides
    // and not the presence of fields.
    const std::string replies[] = {"OK GET COUNT=1\r\n>A=1\r\nTIME=1:2:3:4:5:6:7", "ERROR gone", "OK"};
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        server_.Reply(reply);
        int32_t count = kUnset;
        // The result differs from reply to reply and is not checked; the call is made to have the
        // reply parsed.
        halvik_GET_DEVICES(&count);
        EXPECT_EQ(NumFields(), -RC_COMMAND_MISMATCH);
        // Field 0 is refused as a bad argument even here, so that check comes before the one on
        // the keyword.
        ExpectNames({{1, 20, RC_COMMAND_MISMATCH, 0, ""}, {0, 20, RC_BAD_PARAMETER, kUnset, ""}});
        ExpectValues({{"A", 20, RC_COMMAND_MISMATCH, 0, ""}});
    }
    // The time line is read whatever the keyword.
    server_.Reply(Lines({"OK GET COUNT=1", "TIME=1:2:3:4:5:6:7"}));
    int32_t count = 0;
    ASSERT_EQ(halvik_GET_DEVICES(&count), RC_OK);
    TimeOuts time;
    EXPECT_EQ(time.Get(), RC_OK);
    EXPECT_EQ(time.real, 7.0);
    server_.Reply("ERROR gone");
    EXPECT_EQ(halvik_GET_DEVICES(&count), RC_SERVER_ERROR);
    TimeOuts none;
    // The error reply has replaced the one with the time line, so nothing is left to find and the
    // markers stay.
    EXPECT_EQ(none.Get(), RC_NOT_FOUND);
    EXPECT_EQ(none.t[0], kUnset);
    int32_t first = kUnset;
    int32_t second = kUnset;
    EXPECT_EQ(halvik_Get_EventWaveInfo(&first, &second), RC_NOT_FOUND);
    EXPECT_EQ(first, kUnset);
}

// ---- State and missing pointers -------------------------------------------

TEST_F(EventTest, LastEventStaysReadableAfterFailedExchanges) {
    Receive(kExampleReply);
    server_.ExpectCommand();  // and never answers
    halvik_Set_Timeout(1);
    EventOuts outs;
    EXPECT_EQ(outs.Get('A', ES_NEXT), RC_TIMEOUT);
    // The first pass reads after the time-out and then disconnects, so that its last call fails to
    // send; the second pass shows that the parsed reply survived that as well.
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "after a time-out" : "after a failed send");
        TimeOuts time;
        EXPECT_EQ(time.Get(), RC_OK);
        EXPECT_EQ(time.real, 7.5);
        EXPECT_EQ(NumFields(), 2);
        ExpectValues({{"b2", 20, RC_OK, 3, "xyz\0"s}});
        halvik_Disconnect();
        EXPECT_EQ(outs.Get('A', ES_NEXT), RC_NOT_CONNECTED);
    }
}

TEST_F(EventTest, AccessorsRefuseMissingPointers) {
    Receive(kExampleReply);
    // One integer serves as every integer out-value, so a write through any of them would show as
    // a change from the marker.
    int32_t i = kUnset;
    double d = 7.7;
    char text[8] = "#######";
    // Each row drops one pointer from a call that would otherwise succeed on the example reply.
    // Name and value buffers may not be null even with a maximum of 0, unlike the type buffer of
    // halvik_DEV_GET_EVENT.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"time 1", [&] { return halvik_Get_EventTime(nullptr, &i, &i, &i, &i, &i, &d); }},
        {"time 6", [&] { return halvik_Get_EventTime(&i, &i, &i, &i, &i, nullptr, &d); }},
        {"time real", [&] { return halvik_Get_EventTime(&i, &i, &i, &i, &i, &i, nullptr); }},
        {"wave first", [&] { return halvik_Get_EventWaveInfo(nullptr, &i); }},
        {"wave second", [&] { return halvik_Get_EventWaveInfo(&i, nullptr); }},
        {"field count", [&] { return halvik_Get_EventNumFields(nullptr); }},
        {"name buffer", [&] { return halvik_Get_EventFieldName(1, nullptr, 0, &i); }},
        {"name copied", [&] { return halvik_Get_EventFieldName(1, text, 5, nullptr); }},
        {"value name", [&] { return halvik_Get_EventFieldValue(nullptr, text, 5, &i); }},
        {"value buffer", [&] { return halvik_Get_EventFieldValue("A1", nullptr, 0, &i); }},
        {"value copied", [&] { return halvik_Get_EventFieldValue("A1", text, 5, nullptr); }},
    };
    for (const auto& [label, call] : calls) {
        SCOPED_TRACE(label);
        EXPECT_EQ(call(), RC_BAD_PARAMETER);
        EXPECT_EQ(i, kUnset);
        EXPECT_EQ(d, 7.7);
        EXPECT_STREQ(text, "#######");
    }
}

}  // namespace
