// halvik_Get_ERROR_Msg and halvik_Get_WARNING_Msg: the last reply's server
// text, copied literally by the bounded copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "halvik.h"
#include "parse_support.h"

namespace {

using namespace std::string_literals;
using halvik::testing::Parse;

using TextExport = int32_t (*)(char*, int32_t, int32_t*);

// One call of either text function after parsing payload.
struct TextCase {
    const char* payload;
    // The function to call; rows use it to ask for the wrong kind of text as well.
    TextExport call;
    int32_t size;
    // The length without a NUL, 0 when the reply holds no such text, or -1 when size is too small
    // for it.
    int32_t written;
    std::string buffer;  // the whole 16-byte buffer afterwards ('#' = untouched)
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.payload)) << " size " << c.size;
}

// Also the largest size in the table, so no copy is told of more room than there is.
constexpr std::size_t kBuffer = 16;

class ParseReplyTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParseReplyTextTest, CopiesStoredTextOnly) {
    const TextCase& c = GetParam();
    // The result is ignored on purpose: ERROR and WARNING payloads do not return RC_OK, and the
    // parser has its own tests.
    Parse(c.payload);
    char buffer[kBuffer];
    std::memset(buffer, '#', kBuffer);
    int32_t written = 77;
    EXPECT_EQ(c.call(buffer, c.size, &written), RC_OK);
    EXPECT_EQ(written, c.written);
    // Built with an explicit length because the buffer may hold a NUL in the middle or none at
    // all.
    EXPECT_EQ(std::string(buffer, kBuffer), c.buffer);
}

const TextExport kError = halvik_Get_ERROR_Msg;
const TextExport kWarning = halvik_Get_WARNING_Msg;

// A NUL follows the text only if there is room: "bad device" has 10 characters, so size 16 adds
// one, size 10 fits exactly without it, and size 9 copies nine characters and reports -1. Sizes of
// zero or less write nothing. Percent signs come through unchanged. The s suffix keeps the
// characters after \0, which a plain literal would lose.
INSTANTIATE_TEST_SUITE_P(Table, ParseReplyTextTest,
                         ::testing::Values(TextCase{"ERROR bad device", kError, 16, 10, "bad device\0#####"s},
                                           TextCase{"ERROR 100%s %d%%", kError, 16, 10, "100%s %d%%\0#####"s},
                                           TextCase{"ERROR a\r\nb", kError, 16, 4, "a\r\nb\0###########"s},
                                           TextCase{"ERROR bad device", kError, 10, 10, "bad device######"},
                                           TextCase{"ERROR bad device", kError, 9, -1, "bad devic#######"},
                                           TextCase{"ERROR bad device", kError, 0, -1, "################"},
                                           TextCase{"ERROR bad device", kError, -4, -1, "################"},
                                           TextCase{"ERROR bad device", kWarning, 16, 0, "################"},
                                           TextCase{"WARNING\t low disk", kWarning, 16, 8, "low disk\0#######"s},
                                           TextCase{"WARNING low disk", kWarning, 3, -1, "low#############"},
                                           TextCase{"WARNING low disk", kError, 16, 0, "################"},
                                           TextCase{"ERROR  ", kError, 16, 0, "################"},
                                           TextCase{"WARNING", kWarning, 16, 0, "################"},
                                           TextCase{"OK GET COUNT=1", kError, 16, 0, "################"},
                                           TextCase{"OK GET COUNT=1", kWarning, 16, 0, "################"}));

// A null buffer is refused only when size claims room; with size 0 the call succeeds and reports
// -1, as for any text that does not fit. A null written pointer is refused and the buffer stays as
// it was.
TEST(ParseReplyTextNullTest, MissingPointersAreRefusedUntouched) {
    Parse("ERROR bad device");
    int32_t written = 77;
    EXPECT_EQ(halvik_Get_ERROR_Msg(nullptr, 16, &written), RC_BAD_PARAMETER);
    EXPECT_EQ(written, 77);
    EXPECT_EQ(halvik_Get_ERROR_Msg(nullptr, 0, &written), RC_OK);
    EXPECT_EQ(written, -1);
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(halvik_Get_WARNING_Msg(buffer, 4, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(std::string(buffer, 4), "####");
}

}  // namespace
