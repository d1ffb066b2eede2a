#include "commands/device_command.h"

#include <cstring>

#include "commands/transaction.h"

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

DeviceCommand::DeviceCommand(std::int32_t device, std::string_view what) {
    const char letter = static_cast<char>(static_cast<std::uint32_t>(device) & 0xFFu);
    Append("DEV ");
    Append({&letter, 1});
    Append(" GET ");
    Append(what);
}

DeviceCommand& DeviceCommand::Word(std::string_view word) {
    Append(" ");
    Append(word);
    return *this;
}

DeviceCommand& DeviceCommand::Number(std::int32_t number) {
    char digits[kDecimalTextSize];
    const std::int32_t length = FormatDecimal(number, digits);
    return Word({digits, static_cast<std::size_t>(length)});
}

ResultCode DeviceCommand::Run(Session& session) const { return RunTransaction(session, {Text()}, CMD_DEV); }

// Callers append only fixed words and numbers; the cut is a guard, never
// reached by the commands the library builds.
void DeviceCommand::Append(std::string_view part) {
    const std::size_t room = kSize - length_;
    const std::size_t length = part.size() < room ? part.size() : room;
    std::memcpy(text_ + length_, part.data(), length);
    length_ += length;
}

}  // namespace halvik::commands
