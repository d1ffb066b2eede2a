// The real-number field parser: [sign] digits [. [digits]] [E|e [sign] digits],
// the whole text, or a lone sign. The check here decides whether the text is a
// real; the standard library's correctly rounded, locale-free conversion reads it.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "parse/ascii.h"
#include "parse/field_parsers.h"

namespace halvik::parse {
namespace {

// Where the parts of an accepted text lie.
struct RealText {
    bool negative = false;
    const char* mantissa = nullptr;  // its first digit, after the sign
    const char* exponent = nullptr;  // the exponent letter, or `end`
    const char* end = nullptr;       // the terminating NUL
};

bool IsSign(char c) { return c == '+' || c == '-'; }
bool IsExponentLetter(char c) { return c == 'E' || c == 'e'; }

const char* SkipDigits(const char* at) {
    while (IsDigit(*at)) ++at;
    return at;
}

// A sign only first or right after the exponent letter; the point and the
// exponent letter only after an integer digit; at least one exponent digit.
bool CheckReal(const char* text, RealText* real) {
    const char* at = text;
    real->negative = *at == '-';
    if (IsSign(*at)) ++at;
    real->mantissa = at;
    if (*at != '\0') {
        if (!IsDigit(*at)) return false;
        at = SkipDigits(at);
        if (*at == '.') at = SkipDigits(at + 1);
    }
    real->exponent = at;
    if (IsExponentLetter(*at)) {
        ++at;
        if (IsSign(*at)) ++at;
        if (!IsDigit(*at)) return false;
        at = SkipDigits(at);
    }
    real->end = at;
    return *at == '\0';
}

// Exponents saturate here: far beyond any text's length, so the decimal
// exponent built from one keeps its sign.
constexpr std::int64_t kExponentLimit = 1000000000000000000;

std::int64_t ExponentOf(const RealText& real) {
    if (real.exponent == real.end) return 0;
    const char* at = real.exponent + 1;
    const bool negative = *at == '-';
    if (IsSign(*at)) ++at;
    std::int64_t exponent = 0;
    for (; at != real.end; ++at) {
        exponent = exponent < kExponentLimit / 10 ? exponent * 10 + (*at - '0') : kExponentLimit;
    }
    return negative ? -exponent : exponent;
}

// Whether a value out of the double range is too large rather than too
// small: its first nonzero digit, moved by the exponent, stands before the
// point.
bool BeyondLargest(const RealText& real) {
    const char* point = std::find(real.mantissa, real.exponent, '.');
    const char* first = std::find_if(real.mantissa, real.exponent, [](char c) { return c >= '1' && c <= '9'; });
    // Branch left uncovered: only an out-of-range text comes here, and it has a nonzero digit.
    if (first == real.exponent) return false;  // GCOVR_EXCL_BR_LINE
    const std::int64_t place = first < point ? point - first : -(first - point - 1);
    return ExponentOf(real) + place > 0;
}

#if defined(__GNUC__) && defined(__i386__)
// The conversion finishes short inputs with one exact multiply; the x87 rounds
// its product to 64 bits and then to 53, which can miss the nearest double by
// one unit. The precision field held at 53 bits for the call prevents it.
class X87DoublePrecision {
public:
    X87DoublePrecision() {
        __asm__ volatile("fnstcw %0" : "=m"(saved_));
        const std::uint16_t fifty_three_bits = static_cast<std::uint16_t>((saved_ & ~0x0300u) | 0x0200u);
        __asm__ volatile("fldcw %0" : : "m"(fifty_three_bits));
    }
    ~X87DoublePrecision() { __asm__ volatile("fldcw %0" : : "m"(saved_)); }
    X87DoublePrecision(const X87DoublePrecision&) = delete;
    X87DoublePrecision& operator=(const X87DoublePrecision&) = delete;

private:
    std::uint16_t saved_ = 0;
};
#else
struct X87DoublePrecision {};
#endif

// The magnitude of an accepted text that has digits. from_chars reports
// both overflow and underflow as out of range, without a value.
bool ConvertMagnitude(const RealText& real, double* magnitude) {
    std::from_chars_result result;
    {
        [[maybe_unused]] const X87DoublePrecision precision;
        result = std::from_chars(real.mantissa, real.end, *magnitude, std::chars_format::general);
    }
    // Branch left uncovered: from_chars reads all of a text CheckReal accepted.
    if (result.ptr != real.end) return false;  // GCOVR_EXCL_BR_LINE
    if (result.ec == std::errc::result_out_of_range) {
        *magnitude = BeyondLargest(real) ? std::numeric_limits<double>::infinity() : 0.0;
        return true;
    }
    return result.ec == std::errc();
}

}  // namespace

bool ParseReal(const char* text, double* value) {
    if (value == nullptr) return false;
    *value = 0.0;
    if (text == nullptr || *text == '\0') return false;
    RealText real;
    if (!CheckReal(text, &real)) return false;
    double magnitude = 0.0;  // a lone sign reads as zero
    // Branch left uncovered: a text with digits that CheckReal accepted always converts.
    if (real.mantissa != real.end && !ConvertMagnitude(real, &magnitude)) return false;  // GCOVR_EXCL_BR_LINE
    *value = real.negative ? -magnitude : magnitude;
    return true;
}

}  // namespace halvik::parse
