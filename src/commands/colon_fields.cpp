/*
 * Splits text at colons by advancing one pointer, which moves only when a field is complete.
 */
#include "commands/colon_fields.h"

#include <cstring>

#include "parse/field_parsers.h"

namespace halvik::commands {

bool ColonFields::Next(char* field, std::int32_t limit) {
    // Index `limit` is included because a field of full length has its ':' there: at index 20 for
    // a limit of 20.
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

bool ColonFields::ReadDecimal(const char* field, std::int32_t* value) { return parse::ParseDecimal(field, value); }

}  // namespace halvik::commands
