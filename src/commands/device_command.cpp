#include "commands/device_command.h"

#include <cstring>

#include "commands/transaction.h"
#include "core/decimal_text.h"

namespace halvik::commands {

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

DeviceCommand& DeviceCommand::Number(std::int32_t number) { return Word(DecimalText(number).view()); }

ResultCode DeviceCommand::Run(Session& session) const { return RunTransaction(session, {Text()}, CMD_DEV); }

// Callers append only fixed words and numbers; the cut is a guard, never
// reached by the commands the library builds.
void DeviceCommand::Append(std::string_view part) {
    const std::size_t room = kSize - length_;
    // Branch left uncovered: a guard: commands are made of fixed words and numbers only.
    const std::size_t length = part.size() < room ? part.size() : room;  // GCOVR_EXCL_BR_LINE
    std::memcpy(text_ + length_, part.data(), length);
    length_ += length;
}

}  // namespace halvik::commands
