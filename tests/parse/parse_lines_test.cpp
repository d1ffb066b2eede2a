// Reading the indexed lines of the last reply: GetLine, FindTaggedLine and
// CompactLine.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "parse_support.h"
#include "support/default_session.h"

namespace {

using halvik::testing::Reply;

using halvik::testing::LineText;
using halvik::testing::Parse;

// Entries: 0 "OK GET COUNT=2", 1 "DEV1=A", 2 "dev2=B" + "DEV1=later" run,
// 3 "DEV1=second", 4 "LOG1=", 5 "log1 body".
const char kReply[] =
    "OK GET COUNT=2\r\n"
    "DEV1=A\r\n"
    ">dev2=B\r\n"
    ">DEV1=later\r\n"
    "DEV1=second\r\n"
    "LOG1=\r\n"
    ">log1 body";

// Parses kReply afresh before each test, so that no test depends on what an earlier one left in
// the shared reply.
class ParseLinesTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can take the six
    // entries for granted.
    void SetUp() override { ASSERT_EQ(Parse(kReply), RC_OK); }
};

// One look-up in kReply with everything it should return.
struct TagCase {
    const char* tag;
    std::int32_t result;
    std::int32_t index;  // expected out index; -7 (untouched) when not found
    const char* after;   // expected out text, nullptr when not found
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.tag)); }

// ParseLinesTest already derives from Test, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second Test base.
class ParseFindTaggedLineTest : public ParseLinesTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(ParseFindTaggedLineTest, FindsFirstOrdinaryLineWithTag) {
    const TagCase& c = GetParam();
    // Starts as a non-null pointer to show that a failed look-up resets it to null. It points at a
    // literal, so nothing may be written through it.
    char* after = const_cast<char*>("stale");
    // Unlike the text pointer, the index must keep its old value when no line matches.
    std::int32_t index = -7;
    EXPECT_EQ(Reply().FindTaggedLine(c.tag, &after, &index), c.result);
    EXPECT_EQ(index, c.index);
    if (c.after == nullptr) {
        EXPECT_EQ(after, nullptr);
    } else {
        // Stops here on null, since the comparison below needs a real string to give a useful
        // message.
        ASSERT_NE(after, nullptr);
        EXPECT_STREQ(after, c.after);
    }
}

// The tag must stand at the start of an entry, in any case, and the text returned begins right
// after it: "DEV1" gives "=A". "COUNT=" fails because it stands inside entry 0, and
// "DEV1=second\r\n" fails because the line end is not part of an entry. Entry 1 wins over entry 3
// for "DEV1=". The empty tag matches the first entry and returns all of it.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseFindTaggedLineTest,
    ::testing::Values(TagCase{"DEV1=", RC_OK, 1, "A"}, TagCase{"dev1=", RC_OK, 1, "A"}, TagCase{"DEV1", RC_OK, 1, "=A"},
                      TagCase{"OK", RC_OK, 0, " GET COUNT=2"}, TagCase{"LOG1=", RC_OK, 4, ""},
                      // Continuation entries never match, even at their start.
                      TagCase{"DEV2=", RC_NOT_FOUND, -7, nullptr}, TagCase{"log1 ", RC_NOT_FOUND, -7, nullptr},
                      TagCase{"COUNT=", RC_NOT_FOUND, -7, nullptr}, TagCase{"DEV1=AB", RC_NOT_FOUND, -7, nullptr},
                      TagCase{"DEV1=second\r\n", RC_NOT_FOUND, -7, nullptr}, TagCase{"", RC_OK, 0, "OK GET COUNT=2"}));

// Every out-value of the look-ups may be left out.
TEST_F(ParseLinesTest, OutValuesMayBeLeftOut) {
    EXPECT_EQ(Reply().FindTaggedLine("DEV1=", nullptr, nullptr), RC_OK);
    EXPECT_EQ(Reply().FindTaggedLine("DEV9=", nullptr, nullptr), RC_NOT_FOUND);
    std::int32_t continued = -1;
    EXPECT_EQ(Reply().GetLine(2, &continued, nullptr), RC_OK);
    EXPECT_EQ(continued, 1);
}

TEST_F(ParseLinesTest, EntriesAndFlagsInPayloadOrder) {
    // The payload has seven lines but six entries, because the two neighbouring lines that start
    // with '>' become one.
    ASSERT_EQ(Reply().GetLineCount(), 6);
    const std::int32_t flags[] = {0, 0, 1, 0, 0, 1};
    for (std::int32_t i = 0; i < 6; ++i) {
        std::int32_t continued = -1;
        char* text = nullptr;
        ASSERT_EQ(Reply().GetLine(i, &continued, &text), RC_OK);
        EXPECT_EQ(continued, flags[i]) << i;
    }
    // The merged run loses each leading '>' but keeps a CR LF between its parts.
    EXPECT_EQ(LineText(2), "dev2=B\r\nDEV1=later");
    EXPECT_EQ(LineText(5), "log1 body");
}

TEST_F(ParseLinesTest, OutOfRangeIndexWritesNothing) {
    // 6 is the first index past the end. The two extreme values would expose a range check that
    // overflows.
    for (const std::int32_t index : {-1, 6, INT32_MIN, INT32_MAX}) {
        std::int32_t continued = 42;
        char* text = nullptr;
        EXPECT_EQ(Reply().GetLine(index, &continued, &text), RC_BAD_PARAMETER) << index;
        EXPECT_EQ(continued, 42);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(Reply().CompactLine(index), RC_BAD_PARAMETER) << index;
    }
}

// Offsets before or beyond the stored payload are refused and add no entry. sizeof kReply counts
// the closing NUL, so the second offset lies two past the payload's length.
TEST_F(ParseLinesTest, EntryOutsideWorkingCopyIsRefused) {
    EXPECT_EQ(Reply().AppendLine(-1, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(Reply().AppendLine(static_cast<std::int32_t>(sizeof kReply) + 1, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(Reply().GetLineCount(), 6);
}

// A null tag is an error, unlike the empty tag, which matches the first entry.
TEST_F(ParseLinesTest, MissingTagIsRefused) {
    std::int32_t index = -7;
    EXPECT_EQ(Reply().FindTaggedLine(nullptr, nullptr, &index), RC_BAD_PARAMETER);
    EXPECT_EQ(index, -7);
}

// Every payload needs a line "END" right after the entry at index, because the test body checks
// that neighbour.
struct CompactCase {
    const char* payload;
    std::int32_t index;
    const char* compacted;
};

void PrintTo(const CompactCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.payload)); }

class ParseCompactLineTest : public ::testing::TestWithParam<CompactCase> {};

TEST_P(ParseCompactLineTest, RemovesLineSpaceInPlace) {
    const CompactCase& c = GetParam();
    ASSERT_EQ(Parse(c.payload), RC_OK);
    // Fetched before compacting and read again afterwards, which proves that the text shrinks
    // where it stands and is not moved.
    char* before = nullptr;
    ASSERT_EQ(Reply().GetLine(c.index, nullptr, &before), RC_OK);
    EXPECT_EQ(Reply().CompactLine(c.index), RC_OK);
    EXPECT_EQ(LineText(c.index), c.compacted);
    EXPECT_STREQ(before, c.compacted) << "the entry's view stays valid";
    EXPECT_EQ(LineText(c.index + 1), "END") << "the next entry is untouched";
}

// Spaces, tabs, CR and LF all go, including the CR LF that joins a merged run, so "A B\tC\r\nD E"
// becomes "ABCDE". A middle line of blanks leaves nothing behind, and an entry of blanks only
// becomes empty but keeps its index.
INSTANTIATE_TEST_SUITE_P(Table, ParseCompactLineTest,
                         ::testing::Values(CompactCase{"OK DEV\r\n>A B\tC\r\n>D E\r\nEND", 1, "ABCDE"},
                                           CompactCase{"OK DEV\r\n>0123\r\n>  \t \r\n>4567\r\nEND", 1, "01234567"},
                                           CompactCase{"OK DEV\r\nA B\nC\rD\r\nEND", 1, "ABCD"},
                                           CompactCase{"OK DEV\r\n> \t \r\nEND", 1, ""}));

}  // namespace
