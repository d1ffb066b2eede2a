// Accessors over the last listing reply: one device or log entry at a time,
// found by its tag ("DEV<n>=" or "LOG<n>="). No exchange with the server.
#include <cstddef>
#include <cstring>

#include "commands/decimal_text.h"
#include "halvik.h"
#include "parse/parsed_response.h"
#include "transport/bounded_copy.h"

using namespace halvik;

namespace {

// Room for a three-letter prefix, the longest number and "=".
constexpr std::size_t kTagSize = 30;

// Finds the ordinary line tagged prefix<number>= in the last GET reply;
// value is the text after the tag.
ResultCode FindEntry(const char* prefix, std::int32_t number, char** value, std::int32_t* index) {
    if (parse::GetCommandKind() != CMD_GET) return RC_INVALID_REQUEST;
    char tag[kTagSize];
    const std::size_t prefix_length = std::strlen(prefix);
    std::memcpy(tag, prefix, prefix_length);
    const std::int32_t digits = commands::FormatDecimal(number, tag + prefix_length);
    std::memcpy(tag + prefix_length + static_cast<std::size_t>(digits), "=", 2);
    return parse::FindTaggedLine(tag, value, index);
}

// A log's contents: the continuation entry right after its line, if any.
const char* ContentsAfter(std::int32_t index) {
    std::int32_t continued = 0;
    char* text = nullptr;
    if (parse::GetLine(index + 1, &continued, &text) != RC_OK || continued == 0) return nullptr;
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

// A missing buffer is accepted only when nothing would be written to it.
bool BufferUsable(const char* buffer, std::int32_t size) { return buffer != nullptr || size <= 0; }

}  // namespace

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_DeviceInfo(int32_t device,
                                                                int32_t* identifier,
                                                                char* buffer, int32_t size,
                                                                int32_t* copied) {
    if (identifier == nullptr || copied == nullptr || !BufferUsable(buffer, size)) {
        return RC_BAD_PARAMETER;
    }
    *identifier = 0;
    *copied = 0;
    char* value = nullptr;
    std::int32_t index = 0;
    const ResultCode found = FindEntry("DEV", device, &value, &index);
    if (found != RC_OK) return found;
    *copied = BoundedCopy(value, buffer, size);
    return ReadIdentifier(value, identifier);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_LogInfo(int32_t log, char* buffer,
                                                             int32_t size,
                                                             int32_t* contentsLength,
                                                             int32_t* copied) {
    if (contentsLength == nullptr || copied == nullptr || !BufferUsable(buffer, size)) {
        return RC_BAD_PARAMETER;
    }
    *contentsLength = 0;
    *copied = 0;
    char* value = nullptr;
    std::int32_t index = 0;
    const ResultCode found = FindEntry("LOG", log, &value, &index);
    if (found != RC_OK) return found;
    *copied = BoundedCopy(value, buffer, size);
    const char* contents = ContentsAfter(index);
    if (contents != nullptr) *contentsLength = static_cast<std::int32_t>(std::strlen(contents));
    return RC_OK;
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_LogContents(int32_t log, char* buffer,
                                                                 int32_t size, int32_t* copied) {
    if (copied == nullptr || !BufferUsable(buffer, size)) return RC_BAD_PARAMETER;
    *copied = 0;
    char* value = nullptr;
    std::int32_t index = 0;
    const ResultCode found = FindEntry("LOG", log, &value, &index);
    if (found != RC_OK) return found;
    const char* contents = ContentsAfter(index);
    if (contents != nullptr) *copied = BoundedCopy(contents, buffer, size);
    return RC_OK;
}
