// Command texts with numbers in them, built without printf: the decimal
// text of a number must never depend on the locale. A device command is
// "DEV <letter> GET <what>...", built in a fixed area: the device letter is
// the low byte of the host's argument, placed unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/session.h"

namespace halvik::commands {

// Longest text FormatDecimal writes, terminator included ("-2147483648").
inline constexpr std::int32_t kDecimalTextSize = 12;

// Writes value in decimal, with a leading '-' when negative, and a NUL into
// out (at least kDecimalTextSize bytes). Returns the number of characters
// before the NUL. INT32_MIN is handled without overflow.
std::int32_t FormatDecimal(std::int32_t value, char* out);

class DeviceCommand {
public:
    // Starts "DEV ", the letter, " GET " and `what` (such as "EVENT").
    DeviceCommand(std::int32_t device, std::string_view what);

    // Appends a blank and the word.
    DeviceCommand& Word(std::string_view word);
    // Appends a blank and the number in decimal ('-' when negative).
    DeviceCommand& Number(std::int32_t number);

    std::string_view Text() const { return {text_, length_}; }

    // Runs the command's transaction, expecting a "DEV" reply.
    ResultCode Run(Session& session) const;

    // Room for the longest command (43 characters) and then some.
    static constexpr std::size_t kSize = 100;

private:
    void Append(std::string_view part);

    char text_[kSize];
    std::size_t length_ = 0;
};

}  // namespace halvik::commands
