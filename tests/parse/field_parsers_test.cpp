// The decimal, real and hexadecimal field parsers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "parse/field_parsers.h"
#include "support/hex_digits.h"

namespace {

using halvik::parse::ParseDecimal;
using halvik::parse::ParseHex;
using halvik::parse::ParseReal;
using halvik::testing::ParseHexN;

// One table row shared by the ParseDecimal and ParseHex suites, which both take a text and an out
// int32. The text must not be null, because PrintTo builds a std::string from it; null arguments
// have a test of their own.
struct IntCase {
    const char* text;
    // Compared with the exact return value, so success must be 1 and not merely some nonzero
    // number.
    int ok;
    std::int32_t value;  // expected value; 0 after a failure
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as IntCase. PrintToString adds quotes and escapes, which keeps rows such as "42\r" and
// "42\n" apart in the output.
void PrintTo(const IntCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class ParseDecimalTest : public ::testing::TestWithParam<IntCase> {};

// Runs once for each row and checks both the return value and what was stored, since a refused
// text must also set the out value to 0.
TEST_P(ParseDecimalTest, ReadsOrRefuses) {
    const IntCase& c = GetParam();
    // No row expects 12345, so a parser that returned without storing anything would be caught.
    std::int32_t value = 12345;
    EXPECT_EQ(ParseDecimal(c.text, &value), c.ok);
    EXPECT_EQ(value, c.value);
}

// A space or tab ends the number and the rest is ignored, so " 42" succeeds with 0 because nothing
// stands before the space, and "- 5" does the same after its sign. CR, LF, a point or a letter
// refuses the text. The large values catch wrapping: 4294967338 is 2^32 + 42 and would come out as
// 42 if the sum were cut to 32 bits. In "21474836470 x" the overflow counts even though a space
// follows the digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseDecimalTest,
    ::testing::Values(IntCase{"", 0, 0}, IntCase{"-", 1, 0}, IntCase{"42", 1, 42}, IntCase{"-42", 1, -42},
                      IntCase{"007", 1, 7}, IntCase{"+42", 0, 0}, IntCase{"4-2", 0, 0}, IntCase{"--4", 0, 0},
                      IntCase{"42 abc", 1, 42}, IntCase{"42\tx", 1, 42}, IntCase{" 42", 1, 0}, IntCase{"- 5", 1, 0},
                      IntCase{"42\r", 0, 0}, IntCase{"42\n", 0, 0}, IntCase{"4.2", 0, 0}, IntCase{"4a", 0, 0},
                      // The full signed 32-bit range, and nothing beyond it.
                      IntCase{"2147483647", 1, 2147483647}, IntCase{"-2147483648", 1, INT32_MIN},
                      IntCase{"0002147483647", 1, 2147483647}, IntCase{"2147483648", 0, 0},
                      IntCase{"-2147483649", 0, 0}, IntCase{"4294967296", 0, 0}, IntCase{"4294967338", 0, 0},
                      IntCase{"99999999999999999999", 0, 0}, IntCase{"21474836470 x", 0, 0}));

// A null text still clears the out value, here from 9 to 0, while a null out pointer just fails.
// Both integer parsers return 0 in either case.
TEST(ParseDecimalNullTest, MissingTextOrValueFails) {
    std::int32_t value = 9;
    EXPECT_EQ(ParseDecimal(nullptr, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(ParseDecimal("5", nullptr), 0);
    EXPECT_EQ(ParseHex(nullptr, &value), 0);
    EXPECT_EQ(ParseHex("5", nullptr), 0);
}

// One row for ParseReal. The text is a std::string and not a literal because the Long suite joins
// its texts at run time.
struct RealCase {
    std::string text;
    int ok;
    // Must be the exact double, including the sign of zero; refused texts expect 0.0.
    double value;
};

// Long texts by their ends and length, so that test names stay readable.
void PrintTo(const RealCase& c, std::ostream* os) {
    // A longer text has at least 49 characters, so the first 20 and the last 24 cannot overlap and
    // size() - 24 cannot wrap below zero. The tail is kept because it holds the exponent or the
    // final digit that sets many long rows apart.
    if (c.text.size() <= 48) {
        *os << ::testing::PrintToString(c.text);
        return;
    }
    *os << ::testing::PrintToString(c.text.substr(0, 20) + "..." + c.text.substr(c.text.size() - 24)) << " ("
        << c.text.size() << " chars)";
}

// Carries no state. The suites Ordinary, Wide, Hard, Long and Refused all run through the one test
// body below, so a change there affects accepted and refused texts alike.
class ParseRealTest : public ::testing::TestWithParam<RealCase> {};

// Exact comparison: every accepted text must give the double nearest to it,
// which is what the compiler makes of the same literal.
TEST_P(ParseRealTest, GivesNearestDouble) {
    const RealCase& c = GetParam();
    // No row expects 123.0, so a value that was never stored shows up as a mismatch, also for
    // refused texts, which must store 0.0.
    double value = 123.0;
    EXPECT_EQ(ParseReal(c.text.c_str(), &value), c.ok);
    // This comparison alone would accept 0.0 where -0.0 is expected, because the two compare
    // equal. The sign and bit checks that follow tell them apart, which rows such as "-0" and
    // "-1E-400" rely on.
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(c.value));
}

// Expected for values too large for a double. Overflow is not a refusal: those rows still want a
// return value of 1.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Both signs, both cases of the exponent letter and a point with no digits after it are accepted,
// so "5." is 5.0 and "1.E5" is 100000.0. A sign alone counts as zero and keeps its sign: "-" gives
// -0.0.
INSTANTIATE_TEST_SUITE_P(
    Ordinary, ParseRealTest,
    ::testing::Values(RealCase{"1.5E2", 1, 150.0}, RealCase{"-2.25", 1, -2.25}, RealCase{"+7", 1, 7.0},
                      RealCase{"5.", 1, 5.0}, RealCase{"1.E5", 1, 100000.0}, RealCase{"1e-3", 1, 0.001},
                      RealCase{"1E+2", 1, 100.0}, RealCase{"0.125", 1, 0.125}, RealCase{"1.05", 1, 1.05},
                      RealCase{"7.5", 1, 7.5}, RealCase{"0.1", 1, 0.1}, RealCase{"0.3", 1, 0.3},
                      RealCase{"123.456", 1, 123.456}, RealCase{"0", 1, 0.0}, RealCase{"-0", 1, -0.0},
                      RealCase{"0.000", 1, 0.0}, RealCase{"1.50000", 1, 1.5}, RealCase{"12.5e-1", 1, 1.25},
                      RealCase{"0.0001", 1, 0.0001}, RealCase{"+", 1, 0.0}, RealCase{"-", 1, -0.0}));

// Long digit runs and far exponents: no wrapping, still the nearest double.
INSTANTIATE_TEST_SUITE_P(
    Wide, ParseRealTest,
    ::testing::Values(
        RealCase{"0.123456789012345", 1, 0.123456789012345},
        RealCase{"3.141592653589793238462643383279", 1, 3.141592653589793238462643383279},
        RealCase{"123456789012345678901234567890", 1, 123456789012345678901234567890.0},
        RealCase{"4294967296.4294967296", 1, 4294967296.4294967296}, RealCase{"2147483648", 1, 2147483648.0},
        RealCase{"0.00000000000000000000000000000000000001", 1, 1e-38}, RealCase{"1.05E-30", 1, 1.05e-30},
        RealCase{"7.5E100", 1, 7.5e100}, RealCase{"1E4294967297", 1, kInfinity}, RealCase{"1E-4294967297", 1, 0.0},
        RealCase{"-1E99999999999999999999", 1, -kInfinity},
        RealCase{"1.7976931348623157E308", 1, 1.7976931348623157e308}, RealCase{"1.8E308", 1, kInfinity},
        RealCase{"2.2250738585072014E-308", 1, 2.2250738585072014e-308},
        RealCase{"4.9406564584124654E-324", 1, 4.9406564584124654e-324}, RealCase{"2E-324", 1, 0.0},
        RealCase{"1E-400", 1, 0.0}, RealCase{"0.001E3", 1, 1.0}, RealCase{"1000000000000000000000000E-24", 1, 1.0},
        // Exactly halfway between two doubles: to even; a little over: up.
        RealCase{"9007199254740993", 1, 9007199254740992.0}, RealCase{"9007199254740995", 1, 9007199254740996.0},
        RealCase{"9007199254740993.00000000000000000001", 1, 9007199254740994.0}));

// Where conversions go wrong: slow paths, the smallest normal and subnormal
// doubles and the rounding edge below them, ties to even, and products that
// an x87 rounds twice (1.0375E26, 2000000070E20).
INSTANTIATE_TEST_SUITE_P(
    Hard, ParseRealTest,
    ::testing::Values(RealCase{"1E23", 1, 1e23}, RealCase{"1E100", 1, 1e100}, RealCase{"5E-153", 1, 5e-153},
                      RealCase{"2.2250738585072012E-308", 1, 2.2250738585072012e-308},
                      RealCase{"-4.9406564584124654E-324", 1, -4.9406564584124654e-324},
                      RealCase{"2.4703282292062328E-324", 1, 4.9406564584124654e-324},
                      RealCase{"2.4703282292062327E-324", 1, 0.0}, RealCase{"-2.4703282292062327E-324", 1, -0.0},
                      RealCase{"9007199254740997", 1, 9007199254740996.0},
                      RealCase{"1.7976931348623158E308", 1, 1.7976931348623157e308},
                      RealCase{"1.7976931348623159E308", 1, kInfinity}, RealCase{"1.0375E26", 1, 1.0375e26},
                      RealCase{"2000000070E20", 1, 2000000070e20}));

// Builds the long runs of zeros, so that a row shows its digit count as a number.
std::string Zeros(std::size_t n) { return std::string(n, '0'); }
// Just under 1E800, far above the largest double. With E-400 it is still about 1E400 and becomes
// infinity; with E-1200 it is about 1E-400 and becomes zero.
const std::string kNines(800, '9');
// The 1 stands at the 799th decimal place, so E799 brings the value to exactly 1.0. E400 leaves
// 1E-399, which rounds to zero, and E1200 gives 1E401, which is infinity.
const std::string kTiny = "0." + Zeros(798) + "1";  // 800 digits: 1E-799

// 800-digit mantissas and exponents of 400: beyond the range the sign and
// the decimal exponent of the whole value (exponent digits and where the
// first nonzero digit stands) decide between infinity and zero.
INSTANTIATE_TEST_SUITE_P(
    Long, ParseRealTest,
    ::testing::Values(
        RealCase{kNines, 1, kInfinity}, RealCase{"-" + kNines, 1, -kInfinity}, RealCase{kNines + "E-400", 1, kInfinity},
        RealCase{kNines + "E-1200", 1, 0.0}, RealCase{kNines + "E-99999999999999999999", 1, 0.0},
        RealCase{kTiny, 1, 0.0}, RealCase{"-" + kTiny, 1, -0.0}, RealCase{kTiny + "E400", 1, 0.0},
        RealCase{kTiny + "E799", 1, 1.0}, RealCase{kTiny + "E1200", 1, kInfinity},
        RealCase{kTiny + "E99999999999999999999", 1, kInfinity}, RealCase{"1" + Zeros(799) + "E-1000", 1, 1e-201},
        RealCase{"9007199254740993." + Zeros(784), 1, 9007199254740992.0},
        RealCase{"9007199254740993." + Zeros(783) + "1", 1, 9007199254740994.0}, RealCase{"1E400", 1, kInfinity},
        RealCase{"1E+400", 1, kInfinity}, RealCase{"-1E400", 1, -kInfinity}, RealCase{"-1E-400", 1, -0.0},
        RealCase{"0E400", 1, 0.0}, RealCase{"-0E-400", 1, -0.0}, RealCase{"0.0001E400", 1, kInfinity},
        RealCase{"1" + Zeros(400) + "E-400", 1, 1.0}, RealCase{"0." + Zeros(399) + "1E400", 1, 1.0},
        RealCase{"1" + Zeros(400) + "E-710", 1, 1e-310}));

// The whole text has to be a number. Unlike ParseDecimal, a space does not end it, so "12 " is
// refused. A point needs a digit before it, an exponent needs at least one digit and takes one
// sign at most, and neither a second point nor a second exponent is allowed.
INSTANTIATE_TEST_SUITE_P(Refused, ParseRealTest,
                         ::testing::Values(RealCase{"", 0, 0.0}, RealCase{".5", 0, 0.0}, RealCase{"-.5", 0, 0.0},
                                           RealCase{"E5", 0, 0.0}, RealCase{"1.2.3", 0, 0.0}, RealCase{"1E2E3", 0, 0.0},
                                           RealCase{"2.5e", 0, 0.0}, RealCase{"1E+", 0, 0.0}, RealCase{"12 ", 0, 0.0},
                                           RealCase{" 12", 0, 0.0}, RealCase{"1,5", 0, 0.0}, RealCase{"5-3", 0, 0.0},
                                           RealCase{"--5", 0, 0.0}, RealCase{"1E+-2", 0, 0.0}, RealCase{"1\r", 0, 0.0},
                                           RealCase{"1x", 0, 0.0}, RealCase{"1E2.5", 0, 0.0},
                                           RealCase{"1e-2.", 0, 0.0}));

// Follows the same rule as the integer parsers: null text fails and stores 0.0 over the old 4.0,
// and a null out pointer fails.
TEST(ParseRealNullTest, MissingTextOrValueFails) {
    double value = 4.0;
    EXPECT_EQ(ParseReal(nullptr, &value), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(ParseReal("1", nullptr), 0);
}

// A digit run longer than any double needs, whose tail decides the rounding.
TEST(ParseRealLongTest, DigitsBeyondRoomStillRoundUp) {
    // 9007199254740993 is 2^53 + 1, exactly halfway between the doubles ending in 992 and 994. The
    // 2000 zeros change nothing, so the tie goes to the even neighbour, 992.
    const std::string half = "9007199254740993." + std::string(2000, '0');
    double value = 0.0;
    ASSERT_EQ(ParseReal(half.c_str(), &value), 1);
    EXPECT_EQ(value, 9007199254740992.0);
    // One nonzero digit after all those zeros puts the value just above the tie, so it must round
    // up to 994. A parser that dropped the digits past some limit without noting that one was
    // nonzero would still give 992.
    const std::string over = half + "1";
    ASSERT_EQ(ParseReal(over.c_str(), &value), 1);
    EXPECT_EQ(value, 9007199254740994.0);
    // The digits alone stand for 1E1000, beyond any double, yet the exponent brings the value back
    // to 1.0. The integer digits and the exponent must be combined before the range is judged.
    const std::string integer = "1" + std::string(1000, '0') + "E-1000";
    ASSERT_EQ(ParseReal(integer.c_str(), &value), 1);
    EXPECT_EQ(value, 1.0);
}

// Reuses IntCase, and with it the PrintTo overload above.
class ParseHexTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseHexTest, ReadsUpToEightUpperCaseDigits) {
    const IntCase& c = GetParam();
    // No row expects 777, so the refused rows prove that 0 was stored.
    std::int32_t value = 777;
    EXPECT_EQ(ParseHex(c.text, &value), c.ok);
    EXPECT_EQ(value, c.value);
}

// At most eight characters are read: in "12345678Z" the Z is never judged, while "G" alone is
// refused. Lower case, signs, spaces and a 0x prefix are refused too. Empty text succeeds with 0,
// where ParseDecimal refuses it. Eight digits fill all 32 bits, so "FFFFFFFF" comes out as -1 and
// "80000000" as INT32_MIN.
INSTANTIATE_TEST_SUITE_P(Table, ParseHexTest,
                         ::testing::Values(IntCase{"1A", 1, 26}, IntCase{"0000001A", 1, 26},
                                           IntCase{"123456789", 1, 0x12345678}, IntCase{"12345678Z", 1, 0x12345678},
                                           IntCase{"1a", 0, 0}, IntCase{"", 1, 0}, IntCase{"FFFFFFFF", 1, -1},
                                           IntCase{"80000000", 1, INT32_MIN}, IntCase{"7FFFFFFF", 1, INT32_MAX},
                                           IntCase{"-1", 0, 0}, IntCase{"0x1A", 0, 0}, IntCase{" 1", 0, 0},
                                           IntCase{"ABCDEF09", 1, static_cast<std::int32_t>(0xABCDEF09u)},
                                           IntCase{"G", 0, 0}));

// One row for ParseHexN, which takes a limit on the characters it reads.
struct HexNCase {
    const char* text;
    // The largest number of leading characters to read. It may be zero, negative or longer than
    // the text.
    std::int32_t n;
    int ok;
    std::int32_t value;
};

// Prints n as well, because "ABCD" appears in three rows that differ only in that number.
void PrintTo(const HexNCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.text)) << " n=" << c.n;
}

class ParseHexNTest : public ::testing::TestWithParam<HexNCase> {};

// As with ParseHex, 777 is in no row, so both the zero results and the refusals must really be
// stored.
TEST_P(ParseHexNTest, ReadsLeadingCharacters) {
    const HexNCase& c = GetParam();
    std::int32_t value = 777;
    EXPECT_EQ(ParseHexN(c.text, c.n, &value), c.ok);
    EXPECT_EQ(value, c.value);
}

// Only characters within n are judged: "FFFFzz" with n = 4 stops before the first z and succeeds,
// while "FFzz" with n = 4 reaches it and is refused. With n at zero or below nothing is read, so
// even "x" succeeds with 0. A shorter text ends the reading early, and n = 10 still reads no more
// than eight digits. "8000" gives 32768, with no sign taken from bit 15.
INSTANTIATE_TEST_SUITE_P(Table, ParseHexNTest,
                         ::testing::Values(HexNCase{"ABCD", 2, 1, 0xAB}, HexNCase{"ABCD", 0, 1, 0},
                                           HexNCase{"ABCD", -3, 1, 0}, HexNCase{"AB", 4, 1, 0xAB},
                                           HexNCase{"123456789A", 10, 1, 0x12345678}, HexNCase{"FFFFzz", 4, 1, 0xFFFF},
                                           HexNCase{"FFzz", 4, 0, 0}, HexNCase{"", 4, 1, 0}, HexNCase{"x", 0, 1, 0},
                                           HexNCase{"8000", 4, 1, 0x8000}));

}  // namespace
