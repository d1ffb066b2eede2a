#include "commands/decimal_text.h"

namespace halvik::commands {

std::int32_t FormatDecimal(std::int32_t value, char* out) {
    // Work on the magnitude as unsigned: -INT32_MIN does not fit in int32.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) magnitude = 0u - magnitude;
    char digits[kDecimalTextSize];
    std::int32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);
    std::int32_t length = 0;
    if (value < 0) out[length++] = '-';
    while (count > 0) out[length++] = digits[--count];
    out[length] = '\0';
    return length;
}

}  // namespace halvik::commands
