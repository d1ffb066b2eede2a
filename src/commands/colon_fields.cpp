#include "commands/colon_fields.h"

#include <cstring>

#include "parse/field_parsers.h"

namespace halvik::commands {

bool ColonFields::Next(char* field, std::int32_t limit) {
    for (std::int32_t i = 0; i <= limit; ++i) {
        const char c = rest_[i];
        if (c == ':') {
            std::memcpy(field, rest_, static_cast<std::size_t>(i));
            field[i] = '\0';
            rest_ += i + 1;
            return true;
        }
        if (c == '\0') return false;
    }
    return false;
}

bool ColonFields::NextDecimal(std::int32_t limit, std::int32_t* value) {
    char field[kLargestFieldLimit + 1];
    // The library's limits are 20 and 50; a larger one would overrun the
    // buffer, so it is refused rather than trusted.
    if (limit > kLargestFieldLimit || !Next(field, limit)) return false;
    return parse::ParseDecimal(field, value);
}

}  // namespace halvik::commands
