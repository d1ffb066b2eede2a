// The real-number field parser: [sign] digits [. [digits]] [E|e [sign] digits],
// the whole text. Digits are kept as decimal digits and converted once, so
// no digit run wraps and the result is the nearest double.
#include "parse/ascii.h"
#include "parse/decimal_number.h"
#include "parse/field_parsers.h"

namespace halvik::parse {
namespace {

// Adds `step` to a decimal exponent, holding it inside the clamp.
std::int32_t AddClamped(std::int32_t value, std::int64_t step) {
    const std::int64_t sum = static_cast<std::int64_t>(value) + step;
    if (sum > kDecimalPointLimit) return kDecimalPointLimit;
    if (sum < -kDecimalPointLimit) return -kDecimalPointLimit;
    return static_cast<std::int32_t>(sum);
}

class RealScanner {
public:
    // Takes the character at `at`; false when the text cannot be a real.
    bool Take(const char* text, const char* at) {
        const char c = *at;
        if (c == '+' || c == '-') return TakeSign(c, at == text, at != text && IsExponentLetter(at[-1]));
        if (c == '.') return TakePoint();
        if (IsExponentLetter(c)) return TakeExponentLetter();
        if (IsDigit(c)) {
            TakeDigit(static_cast<std::uint8_t>(c - '0'));
            return true;
        }
        return false;
    }

    bool Complete() const { return !exponent_seen_ || exponent_digits_ > 0; }

    double Result() {
        number_.point = AddClamped(number_.point, exponent_negative_ ? -exponent_ : exponent_);
        const double magnitude = DecimalToDouble(number_);
        return negative_ ? -magnitude : magnitude;
    }

private:
    static bool IsExponentLetter(char c) { return c == 'E' || c == 'e'; }

    bool TakeSign(char c, bool first, bool after_exponent_letter) {
        if (first) {
            negative_ = c == '-';
        } else if (after_exponent_letter) {
            exponent_negative_ = c == '-';
        } else {
            return false;
        }
        return true;
    }

    bool TakePoint() {
        if (point_seen_ || exponent_seen_ || integer_digits_ == 0) return false;
        point_seen_ = true;
        return true;
    }

    bool TakeExponentLetter() {
        if (exponent_seen_ || integer_digits_ == 0) return false;
        exponent_seen_ = true;
        return true;
    }

    void TakeDigit(std::uint8_t digit) {
        if (exponent_seen_) {
            exponent_ = exponent_ * 10 + digit;
            if (exponent_ > kDecimalPointLimit) exponent_ = kDecimalPointLimit;
            ++exponent_digits_;
            return;
        }
        if (!point_seen_) ++integer_digits_;
        TakeMantissaDigit(digit);
    }

    // Leading zeros only move the point; digits past the room only mark the
    // number as truncated, though integer digits still move the point.
    void TakeMantissaDigit(std::uint8_t digit) {
        if (number_.count == 0 && digit == 0) {
            if (point_seen_) number_.point = AddClamped(number_.point, -1);
            return;
        }
        if (number_.count < kDecimalDigits) {
            number_.digits[number_.count++] = digit;
        } else if (digit != 0) {
            number_.truncated = true;
        }
        if (!point_seen_) number_.point = AddClamped(number_.point, 1);
    }

    DecimalNumber number_;
    std::int64_t exponent_ = 0;
    std::int32_t exponent_digits_ = 0;
    std::int32_t integer_digits_ = 0;
    bool point_seen_ = false;
    bool exponent_seen_ = false;
    bool negative_ = false;
    bool exponent_negative_ = false;
};

}  // namespace

int ParseReal(const char* text, double* value) {
    if (value == nullptr) return 0;
    *value = 0.0;
    if (text == nullptr || *text == '\0') return 0;
    RealScanner scanner;
    for (const char* at = text; *at != '\0'; ++at) {
        if (!scanner.Take(text, at)) return 0;
    }
    if (!scanner.Complete()) return 0;
    *value = scanner.Result();
    return 1;
}

}  // namespace halvik::parse
