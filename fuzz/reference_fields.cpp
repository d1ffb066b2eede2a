/*
 * Reads numbers and colon-closed fields one character at a time and reports by its result whether
 * the text fits the rules. The number readers set *value to zero first, so a refused text still
 * leaves it defined.
 */
#include "reference_fields.h"

#include <cstdlib>

namespace halvik::fuzz {

bool ReferenceDecimal(const std::string& text, std::int32_t* value) {
    *value = 0;
    if (text.empty()) return false;
    const bool negative = text[0] == '-';
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 refused.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    // Whatever follows a blank is ignored: "12 x" reads as 12.
    for (std::size_t i = negative ? 1 : 0; i < text.size() && text[i] != ' ' && text[i] != '\t'; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        // Testing after each digit also keeps the 64-bit magnitude from overflowing on a long
        // number.
        if (magnitude > limit) return false;
    }
    *value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

namespace {

bool IsDigitAt(const std::string& text, std::size_t at) {
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
}
bool IsSignAt(const std::string& text, std::size_t at) {
    return at < text.size() && (text[at] == '+' || text[at] == '-');
}

std::size_t SkipDigits(const std::string& text, std::size_t at) {
    while (IsDigitAt(text, at)) ++at;
    return at;
}

}  // namespace

bool ReferenceReal(const std::string& text, double* value) {
    *value = 0.0;
    if (text.empty()) return false;
    std::size_t at = IsSignAt(text, 0) ? 1 : 0;
    const bool negative = at == 1 && text[0] == '-';
    const std::size_t integer_end = SkipDigits(text, at);
    const bool integer_digits = integer_end > at;
    at = integer_end;
    if (at < text.size() && text[at] == '.') {
        if (!integer_digits) return false;
        // Digits after the point may be missing, so "1." is accepted.
        at = SkipDigits(text, at + 1);
    }
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
        if (!integer_digits) return false;
        at = IsSignAt(text, at + 1) ? at + 2 : at + 1;
        const std::size_t exponent_end = SkipDigits(text, at);
        // An exponent without digits, as in "1e" or "1e+", refuses the whole text.
        if (exponent_end == at) return false;
        at = exponent_end;
    }
    if (at != text.size()) return false;
    // The C library's conversion rounds correctly, to infinity and zero
    // beyond the range too.
    *value = integer_digits ? std::strtod(text.c_str(), nullptr) : negative ? -0.0 : 0.0;
    return true;
}

bool ReferenceHex(const char* text, std::size_t digits, std::uint32_t* value) {
    *value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        *value = *value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

bool ReferenceColonField(const std::string& line, std::size_t* at, std::size_t limit, std::string* field) {
    for (std::size_t k = 0; *at + k < line.size(); ++k) {
        if (line[*at + k] == ':') {
            *field = line.substr(*at, k);
            *at += k + 1;
            return true;
        }
        // Tested after the ':' so that a field of exactly limit characters passes: with a limit of
        // 2, "ab:" gives "ab" and "abc:" fails, leaving *at where it was.
        if (k == limit) return false;
    }
    return false;
}

}  // namespace halvik::fuzz
