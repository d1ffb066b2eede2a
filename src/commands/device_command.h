// A device command, "DEV <letter> GET <what>...", built in a fixed area:
// the device letter is the low byte of the host's argument, placed
// unchanged; numbers are written without printf (core/decimal_text.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/session.h"

namespace halvik::commands {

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
