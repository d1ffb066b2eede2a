// Reply values made of fields separated by ':'. Every field but the last
// ends at the next ':' and has a length limit of its own; the last field is
// the rest of the text, whatever its length.
#pragma once

#include <cstdint>

namespace halvik::commands {

// Field limits of the event and description lines, and of the block header.
inline constexpr std::int32_t kLineFieldLimit = 20;
inline constexpr std::int32_t kHeaderFieldLimit = 50;
inline constexpr std::int32_t kLargestFieldLimit = kHeaderFieldLimit;

class ColonFields {
public:
    explicit ColonFields(const char* text) : rest_(text) {}

    // Copies the next field (at most `limit` characters, limit <= 50) and a
    // NUL into `field` and moves past its ':'. False, with nothing moved,
    // when the end of the text or the character after `limit` comes before
    // a ':'. `field` holds limit + 1 bytes; no byte beyond that is written.
    bool Next(char* field, std::int32_t limit);

    // Next() read as a decimal number, the limit fixed where it is used.
    template <std::int32_t kLimit>
    bool NextDecimal(std::int32_t* value) {
        static_assert(kLimit <= kLargestFieldLimit, "the field buffer holds the largest limit");
        char field[kLimit + 1];
        return Next(field, kLimit) && ReadDecimal(field, value);
    }

    // Everything after the fields read so far.
    const char* Rest() const { return rest_; }

private:
    static bool ReadDecimal(const char* field, std::int32_t* value);

    const char* rest_;
};

}  // namespace halvik::commands
