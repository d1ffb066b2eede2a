// The one decimal formatter: command numbers and failure texts alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "core/decimal_text.h"

namespace {

// Runs zero, both signs, the first two-digit numbers and the 32-bit and 64-bit limits through
// FormatDecimal and DecimalText, which must give the same text. INT64_MIN is the hard case: its
// magnitude, 9223372036854775808, does not fit the type.
TEST(DecimalText, FormatsEveryRange) {
    constexpr char kUntouched = '#';
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {-1, "-1"},
        {-10, "-10"},
        {INT32_MAX, "2147483647"},
        {INT32_MIN, "-2147483648"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& [value, text] : cases) {
        char out[halvik::kDecimalTextSize + 4];
        // The fill is not zero, so the terminator that EXPECT_STREQ needs has to come from
        // FormatDecimal.
        std::memset(out, kUntouched, sizeof out);
        EXPECT_EQ(halvik::FormatDecimal(value, out), static_cast<std::int32_t>(std::strlen(text)));
        EXPECT_STREQ(out, text);
        EXPECT_EQ(out[halvik::kDecimalTextSize], kUntouched);
        const halvik::DecimalText decimal(value);
        EXPECT_STREQ(decimal.c_str(), text);
        EXPECT_EQ(decimal.view(), text);
    }
}

}  // namespace
