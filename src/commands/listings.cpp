// The two listing commands: each hands back the entry count of its reply.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "commands/command_text.h"
#include "commands/transaction.h"
#include "halvik.h"
#include "parse/parsed_response.h"

using namespace halvik;

namespace {

constexpr std::string_view kGetLog = "GET LOG";
// "GET LOG", a blank and the argument fit a 100-byte area with its NUL.
constexpr std::size_t kLogCommandSize = 100;
constexpr std::size_t kLogArgumentLimit = kLogCommandSize - 1 - kGetLog.size() - 1;

// Runs the listing; whenever its reply was parsed, even one of another
// command, the count out-value gets that reply's count.
ResultCode RunListing(const char* command, std::size_t length, int32_t* count) {
    const ResultCode result =
        commands::RunTransaction(command, static_cast<std::int32_t>(length), CMD_GET);
    if (result == RC_OK || result == RC_COMMAND_MISMATCH) *count = parse::GetCount();
    return result;
}

}  // namespace

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_GET_DEVICES(int32_t* count) {
    if (count == nullptr) return RC_BAD_PARAMETER;
    constexpr std::string_view kGetDevices = "GET DEVICES";
    return RunListing(kGetDevices.data(), kGetDevices.size(), count);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_GET_LOG(const char* argument, int32_t* count) {
    if (count == nullptr) return RC_BAD_PARAMETER;
    std::size_t argument_length = 0;
    if (argument != nullptr && !commands::MeasureCommandArgument(argument, &argument_length)) {
        return RC_ILLEGAL_CHARACTER;
    }
    // A cut argument would ask the server something else: refuse it.
    if (argument_length > kLogArgumentLimit) return RC_BAD_PARAMETER;
    char command[kLogCommandSize];
    std::memcpy(command, kGetLog.data(), kGetLog.size());
    std::size_t length = kGetLog.size();
    if (argument_length > 0) {
        command[length++] = ' ';
        std::memcpy(command + length, argument, argument_length);
        length += argument_length;
    }
    command[length] = '\0';
    return RunListing(command, length, count);
}
