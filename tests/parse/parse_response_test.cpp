// ParseResponse over payloads: reply form, keyword, OK-line tags and the
// indexed lines with continuation runs merged.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "parse_support.h"
#include "support/default_session.h"

namespace {

using halvik::testing::Reply;

using namespace std::string_literals;
using halvik::testing::Parse;

// One indexed line as GetLine reports it, copied so that it can be compared as a value.
struct Entry {
    std::string text;
    // 1 for an entry made from lines that began with '>', otherwise 0.
    std::int32_t continued;
    // EXPECT_EQ on whole vectors needs this, and it compares both the text and the flag.
    bool operator==(const Entry&) const = default;
};

// The text is quoted and escaped, so a stray CR or LF in an entry can be seen in a failure
// message.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << ::testing::PrintToString(e.text) << (e.continued != 0 ? " (continued)" : "");
}

// The OK-line fields; the defaults are the values of a reply without tags.
struct Fields {
    std::int32_t count = 0;
    std::int32_t script = -1;
    std::int32_t do_state = -1;
    std::int32_t event = -1;
    std::int32_t wave_info = -1;
    std::int32_t wave_block_waveform = -1;
    std::int32_t wave_block_number = -1;
    // Lets one EXPECT_EQ cover all seven fields, so a tag that changes an unrelated field is
    // caught too.
    bool operator==(const Fields&) const = default;
};

void PrintTo(const Fields& f, std::ostream* os) {
    *os << "count " << f.count << " script " << f.script << " do " << f.do_state << " event " << f.event << " waveinfo "
        << f.wave_info << " waveblock " << f.wave_block_waveform << ":" << f.wave_block_number;
}

// One payload with the complete state expected after parsing it. The member defaults describe a
// reply that yielded nothing, so with designated initializers a row names only what differs, and
// everything it leaves out is still checked.
struct PayloadCase {
    // A std::string, so that payloads with NUL characters keep their full length; such rows need
    // the s suffix.
    std::string payload;
    std::int32_t result;
    // A CMD_ value, or -1 when no keyword was recognised.
    std::int32_t kind = -1;
    std::vector<Entry> entries = {};
    Fields fields = {};
    // Null means that the getter must return null, which is not the same as an empty text.
    const char* error = nullptr;
    const char* warning = nullptr;
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.payload); }

// Reads the whole index back through the public calls, in order, for comparison with a row's
// entries.
std::vector<Entry> IndexedEntries() {
    std::vector<Entry> entries;
    for (std::int32_t i = 0; i < Reply().GetLineCount(); ++i) {
        // Neither 0 nor 1, so a flag that GetLine failed to write would show up as a mismatch.
        std::int32_t continued = -5;
        char* text = nullptr;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(Reply().GetLine(i, &continued, &text), RC_OK);
        entries.push_back({text, continued});
    }
    return entries;
}

Fields ParsedFields() {
    Fields f;
    f.count = Reply().GetCount();
    Reply().GetRunStates(&f.script, &f.do_state);
    f.event = Reply().GetEventNumber();
    f.wave_info = Reply().GetWaveInfoNumber();
    f.wave_block_waveform = Reply().GetWaveBlockWaveform();
    f.wave_block_number = Reply().GetWaveBlockNumber();
    return f;
}

// Compares texts that may be null. It returns void so that ASSERT_NE can be used; a failure there
// leaves only this function, and the test goes on to its next check.
void ExpectText(const char* actual, const char* expected, const char* what) {
    if (expected == nullptr) {
        EXPECT_EQ(actual, nullptr) << what;
    } else {
        ASSERT_NE(actual, nullptr) << what;
        EXPECT_STREQ(actual, expected) << what;
    }
}

class ParseResponseTest : public ::testing::TestWithParam<PayloadCase> {};

// Parses one payload and checks everything a reply holds, also after errors, since a refused
// payload must not leave parts of an earlier reply behind. The rows run one after another on the
// same reply object, so leftovers would show.
TEST_P(ParseResponseTest, FillsParsedReply) {
    const PayloadCase& c = GetParam();
    // Not used as an expected kind in any row, so it reveals whether the out parameter was
    // written.
    constexpr std::int32_t kUntouched = 99;
    std::int32_t kind = kUntouched;
    EXPECT_EQ(Parse(c.payload, &kind), c.result);
    EXPECT_EQ(Reply().GetCommandKind(), c.kind);
    // The kind comes back by two ways: the getter reports -1 when there is no keyword, while the
    // caller's variable then keeps its old value.
    EXPECT_EQ(kind, c.kind >= 0 ? c.kind : kUntouched) << "written only when a keyword was found";
    EXPECT_EQ(IndexedEntries(), c.entries);
    EXPECT_EQ(ParsedFields(), c.fields);
    ExpectText(Reply().GetErrorText(), c.error, "error text");
    ExpectText(Reply().GetWarningText(), c.warning, "warning text");
}

// ERROR and WARNING match in any case, but only at the very start: " ERROR x" is indexed as a
// plain line and then fails for not beginning with OK. Nothing needs to separate the word from its
// text, so "ERRORX" gives "X". Leading blanks are skipped, trailing ones kept, and a text with
// nothing left is RC_BAD_OK_RESPONSE. Lines under three characters are dropped, so in "OK\r\nGET"
// the first entry is "GET". With no line left, the result is RC_UNKNOWN_FORMAT. "OK HELLO COUNT=4"
// has no known keyword, and its count is not read.
INSTANTIATE_TEST_SUITE_P(
    ReplyForms, ParseResponseTest,
    ::testing::Values(
        PayloadCase{.payload = "", .result = RC_UNKNOWN_FORMAT},
        PayloadCase{.payload = "\r\n\r\n\r\n", .result = RC_UNKNOWN_FORMAT},
        PayloadCase{.payload = "ab\r\n>c\r\nxy", .result = RC_UNKNOWN_FORMAT},
        PayloadCase{.payload = "ERROR", .result = RC_BAD_OK_RESPONSE},
        PayloadCase{.payload = "ERROR \t \t", .result = RC_BAD_OK_RESPONSE},
        PayloadCase{
            .payload = "ERROR  No such device\r\nmore", .result = RC_SERVER_ERROR, .error = "No such device\r\nmore"},
        PayloadCase{.payload = "ERROR\t\tfail  \r\n", .result = RC_SERVER_ERROR, .error = "fail  \r\n"},
        PayloadCase{.payload = "error x", .result = RC_SERVER_ERROR, .error = "x"},
        PayloadCase{.payload = "ERRORX", .result = RC_SERVER_ERROR, .error = "X"},
        PayloadCase{.payload = "ERROR 100%s%d", .result = RC_SERVER_ERROR, .error = "100%s%d"},
        PayloadCase{.payload = "ERROR bad\0hidden"s, .result = RC_SERVER_ERROR, .error = "bad"},
        PayloadCase{.payload = "ERROR \0hidden"s, .result = RC_BAD_OK_RESPONSE},
        PayloadCase{.payload = " ERROR x", .result = RC_BAD_OK_RESPONSE, .entries = {{" ERROR x", 0}}},
        PayloadCase{.payload = "ERR\0OR x"s, .result = RC_BAD_OK_RESPONSE, .entries = {{"ERR", 0}}},
        PayloadCase{.payload = "WARNING   busy", .result = RC_SERVER_WARNING, .warning = "busy"},
        PayloadCase{.payload = "Warning\tlow disk\r\nsoon", .result = RC_SERVER_WARNING, .warning = "low disk\r\nsoon"},
        PayloadCase{.payload = "warning  ", .result = RC_BAD_OK_RESPONSE},
        PayloadCase{.payload = "WARNINGOK GET", .result = RC_SERVER_WARNING, .warning = "OK GET"},
        PayloadCase{.payload = "NOPE", .result = RC_BAD_OK_RESPONSE, .entries = {{"NOPE", 0}}},
        // Every letter of the keyword counts, in any case; what follows it does not.
        PayloadCase{.payload = "ERRONEOUS X", .result = RC_BAD_OK_RESPONSE, .entries = {{"ERRONEOUS X", 0}}},
        PayloadCase{.payload = "erroneous x", .result = RC_BAD_OK_RESPONSE, .entries = {{"erroneous x", 0}}},
        PayloadCase{.payload = "WARNINX Y", .result = RC_BAD_OK_RESPONSE, .entries = {{"WARNINX Y", 0}}},
        PayloadCase{.payload = "ERRORS X", .result = RC_SERVER_ERROR, .error = "S X"},
        PayloadCase{.payload = "OK  \t", .result = RC_BAD_OK_RESPONSE, .entries = {{"OK  \t", 0}}},
        PayloadCase{.payload = "OK\r\nGET", .result = RC_BAD_OK_RESPONSE, .entries = {{"GET", 0}}},
        PayloadCase{.payload = "OK HELLO", .result = RC_NO_COMMAND_NAME, .entries = {{"OK HELLO", 0}}},
        PayloadCase{
            .payload = "OK HELLO COUNT=4", .result = RC_NO_COMMAND_NAME, .entries = {{"OK HELLO COUNT=4", 0}}}));

// The keyword is matched by its beginning, in any case, and what follows is ignored: "SCRIPTS"
// counts as CMD_SCRIPT, "DEVICE" as CMD_DEV and "DOX" as CMD_DO. Blanks after OK may be missing or
// several. In the last row the empty line and the two-character line are dropped, so "OK GET" is
// the first entry and serves as the OK line.
INSTANTIATE_TEST_SUITE_P(
    Keywords, ParseResponseTest,
    ::testing::Values(
        PayloadCase{.payload = "OKGET STATUS", .result = RC_OK, .kind = CMD_GET, .entries = {{"OKGET STATUS", 0}}},
        PayloadCase{.payload = "OK DO", .result = RC_OK, .kind = CMD_DO, .entries = {{"OK DO", 0}}},
        PayloadCase{.payload = "ok\t exit", .result = RC_OK, .kind = CMD_EXIT, .entries = {{"ok\t exit", 0}}},
        PayloadCase{.payload = "OK File", .result = RC_OK, .kind = CMD_FILE, .entries = {{"OK File", 0}}},
        PayloadCase{.payload = "OK reset", .result = RC_OK, .kind = CMD_RESET, .entries = {{"OK reset", 0}}},
        PayloadCase{.payload = "OK SCRIPTS", .result = RC_OK, .kind = CMD_SCRIPT, .entries = {{"OK SCRIPTS", 0}}},
        PayloadCase{.payload = "OK DEVICE", .result = RC_OK, .kind = CMD_DEV, .entries = {{"OK DEVICE", 0}}},
        PayloadCase{.payload = "OK DOX", .result = RC_OK, .kind = CMD_DO, .entries = {{"OK DOX", 0}}},
        PayloadCase{.payload = "\r\nab\r\nOK GET", .result = RC_OK, .kind = CMD_GET, .entries = {{"OK GET", 0}}}));

// Exactly 100 characters with the value 3. It is the longest first number that WAVEBLOCK= accepts
// in these rows; one more leading zero makes 101, and the tag is then ignored while the result
// stays RC_OK.
const std::string kWaveField100 = std::string(99, '0') + "3";

INSTANTIATE_TEST_SUITE_P(
    OkLineTags, ParseResponseTest,
    ::testing::Values(
        PayloadCase{.payload = "ok get status SCRIPT=running DO=idle",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"ok get status SCRIPT=running DO=idle", 0}},
                    .fields = {.script = RS_RUN, .do_state = RS_IDLE}},
        PayloadCase{.payload = "OK GET SCRIPT=STOP DO=Error",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET SCRIPT=STOP DO=Error", 0}},
                    .fields = {.script = RS_STOP, .do_state = RS_ERROR}},
        PayloadCase{.payload = "OK GET SCRIPT= DO=busy",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET SCRIPT= DO=busy", 0}}},
        PayloadCase{.payload = "OK SCRIPT SCRIPT=PAUSE",
                    .result = RC_OK,
                    .kind = CMD_SCRIPT,
                    .entries = {{"OK SCRIPT SCRIPT=PAUSE", 0}},
                    .fields = {.script = RS_PAUSE}},
        PayloadCase{.payload = "OK GET count=5", .result = RC_OK, .kind = CMD_GET, .entries = {{"OK GET count=5", 0}}},
        PayloadCase{
            .payload = "OK GET COUNT= 5", .result = RC_OK, .kind = CMD_GET, .entries = {{"OK GET COUNT= 5", 0}}},
        PayloadCase{.payload = "OK GET COUNT=x", .result = RC_OK, .kind = CMD_GET, .entries = {{"OK GET COUNT=x", 0}}},
        PayloadCase{.payload = "OK GET COUNT=2147483648",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET COUNT=2147483648", 0}}},
        PayloadCase{.payload = "OK GET COUNT=-3",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET COUNT=-3", 0}},
                    .fields = {.count = -3}},
        PayloadCase{.payload = "OK GET COUNT=1 COUNT=2",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET COUNT=1 COUNT=2", 0}},
                    .fields = {.count = 1}},
        PayloadCase{.payload = "OK GET XCOUNT=4",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET XCOUNT=4", 0}},
                    .fields = {.count = 4}},
        PayloadCase{.payload = "OK GET COUNT=5 EVENT=3",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET COUNT=5 EVENT=3", 0}},
                    .fields = {.count = 5, .event = 3}},
        PayloadCase{.payload = "OK GET COUNT=5\r\nEVENT=7",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET COUNT=5", 0}, {"EVENT=7", 0}},
                    .fields = {.count = 5}},
        PayloadCase{
            .payload = "OK GET COUNT=5\r", .result = RC_OK, .kind = CMD_GET, .entries = {{"OK GET COUNT=5\r", 0}}},
        PayloadCase{.payload = "OK DEV EVENT=x WAVEINFO=12",
                    .result = RC_OK,
                    .kind = CMD_DEV,
                    .entries = {{"OK DEV EVENT=x WAVEINFO=12", 0}},
                    .fields = {.wave_info = 12}},
        PayloadCase{.payload = "OK DEV WAVEINFO=1.5",
                    .result = RC_OK,
                    .kind = CMD_DEV,
                    .entries = {{"OK DEV WAVEINFO=1.5", 0}}},
        PayloadCase{.payload = "OK DEV WAVEBLOCK=3:7",
                    .result = RC_OK,
                    .kind = CMD_DEV,
                    .entries = {{"OK DEV WAVEBLOCK=3:7", 0}},
                    .fields = {.wave_block_waveform = 3, .wave_block_number = 7}},
        PayloadCase{.payload = "OK DEV WAVEBLOCK=3:7 EVENT=2",
                    .result = RC_OK,
                    .kind = CMD_DEV,
                    .entries = {{"OK DEV WAVEBLOCK=3:7 EVENT=2", 0}},
                    .fields = {.event = 2, .wave_block_waveform = 3, .wave_block_number = 7}},
        PayloadCase{.payload = "OK DEV WAVEBLOCK=37",
                    .result = RC_OK,
                    .kind = CMD_DEV,
                    .entries = {{"OK DEV WAVEBLOCK=37", 0}}},
        PayloadCase{.payload = "OK DEV EVENT=4 WAVEBLOCK=3x:7",
                    .result = RC_INVALID_REQUEST,
                    .kind = CMD_DEV,
                    .entries = {{"OK DEV EVENT=4 WAVEBLOCK=3x:7", 0}},
                    .fields = {.event = 4}},
        PayloadCase{.payload = "OK DEV WAVEBLOCK=3:x",
                    .result = RC_INVALID_REQUEST,
                    .kind = CMD_DEV,
                    .entries = {{"OK DEV WAVEBLOCK=3:x", 0}},
                    .fields = {.wave_block_waveform = 3}},
        PayloadCase{.payload = "OK DEV WAVEBLOCK=" + kWaveField100 + ":7",
                    .result = RC_OK,
                    .kind = CMD_DEV,
                    .entries = {{"OK DEV WAVEBLOCK=" + kWaveField100 + ":7", 0}},
                    .fields = {.wave_block_waveform = 3, .wave_block_number = 7}},
        PayloadCase{.payload = "OK DEV WAVEBLOCK=0" + kWaveField100 + ":7",
                    .result = RC_OK,
                    .kind = CMD_DEV,
                    .entries = {{"OK DEV WAVEBLOCK=0" + kWaveField100 + ":7", 0}}}));

// The three-character minimum includes the '>', so ">ab" is kept and ">a" is dropped. A dropped
// line does not end a run: ">abc", "ab", ">def" still merge into one entry. Only a kept ordinary
// line ends it. One '>' is removed, so ">>ghi" leaves ">ghi". A lone CR or LF is ordinary text. If
// the OK line is itself a run, its tags are searched through the merged text, but in ">OK GET
// COUNT=5\r\n>more" a CR follows the 5 and the count stays 0. No line after a NUL is indexed.
INSTANTIATE_TEST_SUITE_P(
    LineSplit, ParseResponseTest,
    ::testing::Values(
        PayloadCase{.payload = "OK GET\r\nab\r\nabc\r\n\r\nDEV1=A\r\n",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"abc", 0}, {"DEV1=A", 0}}},
        PayloadCase{
            .payload = "OK GET\r\n>ab\r\n>a", .result = RC_OK, .kind = CMD_GET, .entries = {{"OK GET", 0}, {"ab", 1}}},
        PayloadCase{.payload = "OK GET\r\n>abc\r\nab\r\n>def\r\n",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"abc\r\ndef", 1}}},
        PayloadCase{.payload = "OK GET\r\n>abc\r\nLOG1=x\r\n>def\r\n>>ghi",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"abc", 1}, {"LOG1=x", 0}, {"def\r\n>ghi", 1}}},
        PayloadCase{.payload = "OK GET\r\n>abc\r\nab",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"abc", 1}}},
        PayloadCase{.payload = "OK GET\r\n>a b\r\n>\tc\r\n\r\n>d e\r\nEND",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"a b\r\n\tc\r\nd e", 1}, {"END", 0}}},
        PayloadCase{.payload = "OK GET\nCOUNT=5",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET\nCOUNT=5", 0}},
                    .fields = {.count = 5}},
        PayloadCase{.payload = "OK GET\rCOUNT=5\r\n\rX=1\n\r",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET\rCOUNT=5", 0}, {"\rX=1\n\r", 0}},
                    .fields = {.count = 5}},
        PayloadCase{.payload = ">OK GET\r\n>COUNT=5",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET\r\nCOUNT=5", 1}},
                    .fields = {.count = 5}},
        PayloadCase{.payload = ">OK GET COUNT=5\r\n>more\r\nDEV1=A",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET COUNT=5\r\nmore", 1}, {"DEV1=A", 0}}},
        PayloadCase{.payload = "OK GET\r\nDEV1=A\0B\r\nDEV2=C"s,
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"DEV1=A", 0}}},
        // A NUL stops the search for CR LF: the line runs to the payload's
        // end, so it is long enough to count, and its text ends at the NUL.
        PayloadCase{.payload = "OK GET\r\nab\0cdef\r\nDEV2=C"s,
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"ab", 0}}},
        PayloadCase{.payload = "OK\0 GET STATUS"s, .result = RC_BAD_OK_RESPONSE, .entries = {{"OK", 0}}},
        PayloadCase{.payload = "OK GET\r\nLOG1=x\r\n>a\0bcd"s,
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"LOG1=x", 0}, {"a", 1}}},
        PayloadCase{.payload = "OK GET\r\n\0abc"s, .result = RC_OK, .kind = CMD_GET, .entries = {{"OK GET", 0}}},
        PayloadCase{.payload = "OK GET\r\n>abc\0\r\n>def"s,
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"abc", 1}}},
        PayloadCase{.payload = "OK GET\r\n>abc\r\n>de\0f\r\n>ghi"s,
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"abc\r\nde", 1}}},
        PayloadCase{.payload = "OK GET\r\n\0\r\nDEV1=A"s, .result = RC_OK, .kind = CMD_GET, .entries = {{"OK GET", 0}}},
        PayloadCase{.payload = "OK GET\r\n>\r\n>x\r\n>yz\r",
                    .result = RC_OK,
                    .kind = CMD_GET,
                    .entries = {{"OK GET", 0}, {"yz\r", 1}}}));

// Null with length zero counts as an empty payload and gives the same result as "", not
// RC_BAD_PARAMETER. The kind variable is left alone, as for any reply without a keyword.
TEST(ParseResponseInputTest, NullPayloadOfLengthZeroIsEmpty) {
    std::int32_t kind = 99;
    EXPECT_EQ(Reply().Parse(nullptr, 0, &kind), RC_UNKNOWN_FORMAT);
    EXPECT_EQ(kind, 99);
    EXPECT_EQ(Reply().GetLineCount(), 0);
}

TEST(ParseResponseInputTest, ImpossiblePayloadIsRefusedAndClearsLastReply) {
    ASSERT_EQ(Parse("OK GET COUNT=2\r\nDEV1=A"), RC_OK);
    std::int32_t kind = 99;
    EXPECT_EQ(Reply().Parse(nullptr, 4, &kind), RC_BAD_PARAMETER);
    EXPECT_EQ(Reply().Parse(nullptr, 1, &kind), RC_BAD_PARAMETER);
    EXPECT_EQ(Reply().Parse("OK GET", -1, &kind), RC_BAD_PARAMETER);
    EXPECT_EQ(Reply().Parse("OK GET", INT32_MAX - 1, &kind), RC_BAD_PARAMETER);
    EXPECT_EQ(kind, 99);
    EXPECT_EQ(Reply().GetLineCount(), 0);
    EXPECT_EQ(Reply().GetCommandKind(), -1);
    EXPECT_EQ(Reply().GetCount(), 0);
}

// The payload need not end where its length says, so the parser must not rely on finding a NUL
// there.
TEST(ParseResponseInputTest, ReadsOnlyTheGivenLength) {
    const char payload[] = "OK GET COUNT=12345";
    // 14 characters reach just past the first digit, "OK GET COUNT=1". Reading on into the array
    // would give 12345. The null kind pointer shows that this out value may be left out.
    ASSERT_EQ(Reply().Parse(payload, 14, nullptr), RC_OK);
    EXPECT_EQ(Reply().GetCount(), 1);
    // The stored line ends at the given length too, so the entry holds a shortened text with its
    // own end and not a view into the caller's array.
    EXPECT_EQ(halvik::testing::LineText(0), "OK GET COUNT=1");
}

}  // namespace
