// The bounded copy, result messages and the library's version.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/bounded_copy.h"
#include "core/failure.h"
#include "halvik.h"
#include "support/case_names.h"

namespace {

using namespace std::string_literals;
using halvik::testing::PrintTo;

// Pins down how text is handed to callers: the bounded copy, the stored cause of a failure, the
// message for each result code and the version numbers. Most of it is table-driven, with buffers
// pre-filled with '#' so that each byte can be compared, including those that must stay untouched.
// The copy's rules show again in the message call: the length is returned if the text fits, -1 if
// it was cut, and a closing NUL is written only where there is room for it.
struct CopyCase {
    const char* name;
    const char* source;
    int32_t count;
    // The length without the NUL, or -1 if characters were left out. Empty text gives 0 even for a
    // count of 0 or less.
    int32_t result;
    std::string buffer;  // the 8-byte buffer afterwards, '#' untouched
};

class BoundedCopyTest : public ::testing::TestWithParam<CopyCase> {};

// The count must not exceed the 8 bytes of the buffer. With count 3, "abc" fits and returns 3 but
// gets no NUL; with count 4, "abcdef" writes "abcd" and returns -1.
TEST_P(BoundedCopyTest, WritesAtMostCount) {
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(halvik::BoundedCopy(GetParam().source, buffer, GetParam().count), GetParam().result);
    // Built with an explicit size, so the bytes behind a NUL are compared too.
    EXPECT_EQ(std::string(buffer, sizeof buffer), GetParam().buffer);
}

// Expected buffers with an embedded NUL need the `s` suffix, as a plain literal would end at the
// NUL when turned into a string. The names become part of the test names, so they must be unique
// and free of blanks.
INSTANTIATE_TEST_SUITE_P(Transport, BoundedCopyTest,
                         ::testing::Values(CopyCase{"Shorter", "abc", 5, 3, "abc\0####"s},
                                           CopyCase{"Equal", "abc", 3, 3, "abc#####"},
                                           CopyCase{"Longer", "abcdef", 4, -1, "abcd####"},
                                           CopyCase{"CountZero", "abc", 0, -1, "########"},
                                           CopyCase{"CountNegative", "abc", -3, -1, "########"},
                                           CopyCase{"EmptyCountZero", "", 0, 0, "########"},
                                           CopyCase{"EmptyCountNegative", "", INT32_MIN, 0, "########"},
                                           CopyCase{"EmptyCountOne", "", 1, 0, "\0#######"s},
                                           CopyCase{"NullIsEmpty", nullptr, 4, 0, "\0#######"s},
                                           CopyCase{"PercentLiteral", "%s%%d", 8, 5, "%s%%d\0##"s},
                                           CopyCase{"StopsAtNul", "ab\0cd", 8, 2, "ab\0#####"s}),
                         [](const auto& named) { return std::string(named.param.name); });

// A cause's text is cut to fit, whatever is added to it.
TEST(FailureText, AddingToAFullTextCutsIt) {
    halvik::Failure failure;
    // Long enough to overflow the text whatever the words around it add.
    const std::string long_host(300, 'h');
    failure.Set(halvik::FailureStep::kConnect, 0, "cannot resolve host '%s'", long_host.c_str());
    // One less than the array size means the text is full and still has its closing NUL.
    EXPECT_EQ(std::strlen(failure.text), sizeof failure.text - 1);
    failure.Append("; connection closed");
    EXPECT_EQ(std::strlen(failure.text), sizeof failure.text - 1);
    // Set replaces the earlier text, so the following Append finds room again.
    failure.Set(halvik::FailureStep::kWait, 0, "no reply byte within %d ms", 5);
    failure.Append("; connection closed");
    EXPECT_STREQ(failure.text, "no reply byte within 5 ms; connection closed");
}

// The copy has to look at the character after the last one copied to tell an exact fit from a cut.
// Here that is z, which is not NUL, so the result is -1. Looking one further would leave the
// four-element vector.
TEST(BoundedCopy, ReadsNoFurtherThanOnePastCount) {
    // A source without a NUL anywhere: only count + 1 bytes may be looked at.
    const std::vector<char> source = {'w', 'x', 'y', 'z'};
    char buffer[3];
    EXPECT_EQ(halvik::BoundedCopy(source.data(), buffer, 3), -1);
    EXPECT_EQ(std::string(buffer, 3), "wxy");
}

// ---- Messages ---------------------------------------------------------

struct MessageCase {
    int32_t code;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MessageCase. A failing case is then shown by its code.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.code; }

class ResultMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ResultMessageTest, IsExactlyTheTabledText) {
    // Must be larger than the longest message, because the string comparison below relies on the
    // NUL.
    char buffer[128];
    // Neither a length nor the -1 of a cut text, so a length that was not written shows up.
    int32_t length = -2;
    const int32_t result = halvik_Get_FuncErrorMsg(GetParam().code, buffer, sizeof buffer, &length);
    EXPECT_STREQ(buffer, GetParam().message);
    EXPECT_EQ(result, static_cast<int32_t>(std::strlen(GetParam().message)));
    EXPECT_EQ(length, result);
}

// Expected for codes without a message of their own: gaps between the codes, negative ones and
// both ends of the 32-bit range. The call still returns the text's length, 18.
constexpr const char* kUnknown = "Unknown Error Code";

// The texts are compared character for character, so any change of wording in the library has to
// be made here as well. Neighbouring literals join into one message.
INSTANTIATE_TEST_SUITE_P(
    Transport, ResultMessageTest,
    ::testing::Values(
        MessageCase{RC_OK, "No Error"}, MessageCase{RC_TIMEOUT, "Communications Timed Out"},
        MessageCase{RC_NOT_CONNECTED, "Connection is closed"},
        MessageCase{RC_SOCKET_ERROR, "A socket error occured. Connection may be closed"},
        MessageCase{RC_BAD_PARAMETER, "A parameter to the function call is invalid"},
        MessageCase{RC_UNKNOWN_FORMAT, "The response from the server is in a unknown format"},
        MessageCase{RC_BAD_OK_RESPONSE, "The OK response is either missing or in an invalid format"},
        MessageCase{RC_NO_COMMAND_NAME, "The OK response doesn't contain the COMMAND name"},
        MessageCase{RC_SERVER_ERROR, "The response from DURVEX contains an ERROR"},
        MessageCase{RC_SERVER_WARNING, "The response from DURVEX contains an WARNING"},
        MessageCase{RC_COMMAND_MISMATCH, "The response from DURVEX doesn't match the command sent"},
        MessageCase{RC_INVALID_REQUEST, "The request is not valid given the current response data"},
        MessageCase{RC_NOT_FOUND, "The requested information could not be found in the response from DURVEX"},
        MessageCase{RC_SAMPLE_COUNT_MISMATCH,
                    "The number of samples in the response doesn't match the number of samples "
                    "in the header"},
        MessageCase{RC_BAD_SAMPLE_DATA, "The sample data in the response is invalid"},
        MessageCase{RC_CHECKSUM_MISMATCH, "The checksum in the response didn't match the checksum of the payload"},
        MessageCase{RC_ILLEGAL_CHARACTER, "A string argument contains an illegal character such as ETX,STX,or NULL"},
        MessageCase{RC_OUT_OF_MEMORY,
                    "A memory allocation has unexpectedly failed! Please contact technical "
                    "support"},
        MessageCase{RC_UNEXPECTED, "An unexpected error has occured! Please contact technical support"},
        MessageCase{RC_RESPONSE_TOO_LARGE,
                    "The response from the server is too large! Communication stopped to "
                    "prevent huge malloc()"},
        MessageCase{17, kUnknown}, MessageCase{99, kUnknown}, MessageCase{103, kUnknown}, MessageCase{-1, kUnknown},
        MessageCase{INT32_MIN, kUnknown}, MessageCase{INT32_MAX, kUnknown}));

struct CountCase {
    const char* name;
    int32_t count;
    int32_t result;
    // The message has 24 characters, so 26 bytes leave room for the NUL and one more byte that
    // must stay '#'.
    std::string buffer;  // the 26-byte buffer afterwards, '#' untouched
};

class FuncErrorMsgCountTest : public ::testing::TestWithParam<CountCase> {};

// With count 24 the message fits without a NUL. With 23 the result is -1, but the first 23
// characters are still written.
TEST_P(FuncErrorMsgCountTest, BoundsTheCopy) {
    char buffer[26];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    int32_t length = 77;
    EXPECT_EQ(halvik_Get_FuncErrorMsg(RC_TIMEOUT, buffer, GetParam().count, &length), GetParam().result);
    EXPECT_EQ(length, GetParam().result);
    EXPECT_EQ(std::string(buffer, sizeof buffer), GetParam().buffer);
}

INSTANTIATE_TEST_SUITE_P(Transport, FuncErrorMsgCountTest,
                         ::testing::Values(CountCase{"Room", 26, 24, "Communications Timed Out\0#"s},
                                           CountCase{"Exact", 24, 24, "Communications Timed Out##"},
                                           CountCase{"OneShort", 23, -1, "Communications Timed Ou###"},
                                           CountCase{"Zero", 0, -1, std::string(26, '#')},
                                           CountCase{"Negative", -1, -1, std::string(26, '#')}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(ResultMessage, MissingBufferOrLength) {
    int32_t length = 77;
    // A missing buffer is taken as a count of 0.
    EXPECT_EQ(halvik_Get_FuncErrorMsg(RC_OK, nullptr, 100, &length), -1);
    EXPECT_EQ(length, -1);
    char buffer[32];
    // The length pointer is optional: the result alone reports the 8 characters of "No Error".
    EXPECT_EQ(halvik_Get_FuncErrorMsg(RC_OK, buffer, sizeof buffer, nullptr), 8);
    EXPECT_STREQ(buffer, "No Error");
    EXPECT_EQ(halvik_Get_FuncErrorMsg(RC_OK, nullptr, 0, nullptr), -1);
}

TEST(ResultMessage, VersionIsOneThree) {
    int32_t major = 0;
    int32_t minor = 0;
    halvik_Get_Version(&major, &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 3);
    halvik_Get_Version(nullptr, nullptr);  // skipped, no crash
}

}  // namespace
