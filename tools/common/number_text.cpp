/*
 * Turns option text into numbers, with an empty string for success and a readable message
 * otherwise. Both readers demand that the whole text be consumed, then check the range, and write
 * *value only on success.
 */
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace halvik_tools {
namespace {

// The flag below matters only when high is INT_MAX; otherwise both ends are named.
std::string RangeError(const std::string& name, long long low, long long high, bool below) {
    if (high != INT_MAX) return name + " must be between " + std::to_string(low) + " and " + std::to_string(high);
    return below ? name + " must be at least " + std::to_string(low)
                 : name + " must be at most " + std::to_string(high);
}

// The shortest plain decimal that reads back as the same number: 60, 0.5, 1000000.
std::string Shortest(double value) {
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

}  // namespace

std::string ReadWhole(const std::string& name, const std::string& text, long long low, long long high,
                      long long* value) {
    long long v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // Digits too many for long long are still a whole number, so 99999999999999999999 gets the
    // range message, while the same digits followed by x fall through to the next check.
    if (ec == std::errc::result_out_of_range && ptr == end) return RangeError(name, low, high, text[0] == '-');
    if (ec != std::errc() || ptr != end) return name + " needs a whole number, not '" + text + "'";
    if (v < low || v > high) return RangeError(name, low, high, v < low);
    *value = v;
    return {};
}

std::string ReadReal(const std::string& name, const std::string& text, double low, bool low_included, double most,
                     double* value) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ec == std::errc::result_out_of_range && ptr == end) {
        // strtod tells overflow from underflow: 1e999 becomes infinity and fails against most,
        // while 1e-999 comes out at or near zero and is tested against low.
        v = text[0] == '-' ? -HUGE_VAL : std::strtod(text.c_str(), nullptr);
    } else if (ec != std::errc() || ptr != end || !std::isfinite(v)) {
        // from_chars accepts inf and nan, hence the isfinite test.
        return name + " needs a number, not '" + text + "'";
    }
    if (v < low || (v == low && !low_included)) {
        return name + (low_included ? " must be at least " : " must be more than ") + Shortest(low);
    }
    if (v > most) return name + " must be at most " + Shortest(most);
    *value = v;
    return {};
}

}  // namespace halvik_tools
