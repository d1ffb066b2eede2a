// The two listing commands, and one device or log entry at a time from the
// last listing reply, found by its tag ("DEV<n>=" or "LOG<n>=").
#include "commands/listings.h"

#include <cstring>
#include <string_view>

#include "commands/transaction.h"
#include "core/bounded_copy.h"
#include "core/decimal_text.h"

namespace halvik::commands {
namespace {

// Room for a three-letter prefix, the longest number and "=".
constexpr std::size_t kTagSize = 30;

ResultCode RunListing(Session& session, std::initializer_list<std::string_view> command, std::int32_t* count) {
    const ResultCode result = RunTransaction(session, command, CMD_GET);
    if (result == RC_OK || result == RC_COMMAND_MISMATCH) *count = session.parsed.GetCount();
    return result;
}

// Finds the ordinary line tagged prefix<number>= in the last GET reply;
// value is the text after the tag.
ResultCode FindEntry(const parse::ParsedResponse& parsed, const char* prefix, std::int32_t number, char** value,
                     std::int32_t* index) {
    if (parsed.GetCommandKind() != CMD_GET) return RC_INVALID_REQUEST;
    char tag[kTagSize];
    const std::size_t prefix_length = std::strlen(prefix);
    std::memcpy(tag, prefix, prefix_length);
    const std::int32_t digits = FormatDecimal(number, tag + prefix_length);
    std::memcpy(tag + prefix_length + static_cast<std::size_t>(digits), "=", 2);
    return parsed.FindTaggedLine(tag, value, index);
}

// A log's contents: the continuation entry right after its line, if any.
const char* ContentsAfter(const parse::ParsedResponse& parsed, std::int32_t index) {
    std::int32_t continued = 0;
    char* text = nullptr;
    if (parsed.GetLine(index + 1, &continued, &text) != RC_OK || continued == 0) return nullptr;
    return text;
}

// The identifier is the single character between the value's first two
// colons.
ResultCode ReadIdentifier(const char* value, std::int32_t* identifier) {
    const char* first = std::strchr(value, ':');
    if (first == nullptr) return RC_UNKNOWN_FORMAT;
    const char* second = std::strchr(first + 1, ':');
    if (second != first + 2) return RC_UNKNOWN_FORMAT;
    *identifier = static_cast<signed char>(first[1]);
    return RC_OK;
}

}  // namespace

ResultCode GetDevices(Session& session, std::int32_t* count) { return RunListing(session, {"GET DEVICES"}, count); }

ResultCode GetLog(Session& session, const char* argument, std::int32_t* count) {
    const std::string_view text = argument != nullptr ? argument : "";
    // A cut argument would ask the server something else: refuse it.
    if (text.size() > static_cast<std::size_t>(kLogArgumentLimit)) return RC_BAD_PARAMETER;
    if (text.empty()) return RunListing(session, {"GET LOG"}, count);
    return RunListing(session, {"GET LOG ", text}, count);
}

ResultCode DeviceInfo(const Session& session, std::int32_t device, std::int32_t* identifier, char* buffer,
                      std::int32_t size, std::int32_t* copied) {
    char* value = nullptr;
    std::int32_t index = 0;
    const ResultCode found = FindEntry(session.parsed, "DEV", device, &value, &index);
    if (found != RC_OK) return found;
    *copied = BoundedCopy(value, buffer, size);
    return ReadIdentifier(value, identifier);
}

ResultCode LogInfo(const Session& session, std::int32_t log, char* buffer, std::int32_t size,
                   std::int32_t* contents_length, std::int32_t* copied) {
    char* value = nullptr;
    std::int32_t index = 0;
    const ResultCode found = FindEntry(session.parsed, "LOG", log, &value, &index);
    if (found != RC_OK) return found;
    *copied = BoundedCopy(value, buffer, size);
    const char* contents = ContentsAfter(session.parsed, index);
    if (contents != nullptr) *contents_length = static_cast<std::int32_t>(std::strlen(contents));
    return RC_OK;
}

ResultCode LogContents(const Session& session, std::int32_t log, char* buffer, std::int32_t size,
                       std::int32_t* copied) {
    char* value = nullptr;
    std::int32_t index = 0;
    const ResultCode found = FindEntry(session.parsed, "LOG", log, &value, &index);
    if (found != RC_OK) return found;
    const char* contents = ContentsAfter(session.parsed, index);
    if (contents != nullptr) *copied = BoundedCopy(contents, buffer, size);
    return RC_OK;
}

}  // namespace halvik::commands
