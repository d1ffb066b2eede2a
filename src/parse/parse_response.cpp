// Parse: classify the payload as an error, a warning or an OK reply and
// fill the parsed reply from it.
#include <cstdint>

#include "core/limits.h"
#include "parse/ascii.h"
#include "parse/line_split.h"
#include "parse/ok_line.h"
#include "parse/parsed_response.h"

namespace halvik::parse {
namespace {

// Offsets up to length + 1 must fit a 32-bit entry.
constexpr std::int32_t kLongestPayload = kInt32Max - 2;

}  // namespace

// The server's text after "ERROR" or "WARNING" and any blanks.
ResultCode ParsedResponse::StoreServerText(std::size_t word_length, const char** slot, ResultCode found) {
    const char* text = SkipBlanks(copy_ + word_length);
    if (*text == '\0') return RC_BAD_OK_RESPONSE;
    *slot = text;
    return found;
}

ResultCode ParsedResponse::ReadFirstEntry(std::int32_t* kind) {
    char* line = nullptr;
    GetLine(0, nullptr, &line);
    std::int32_t found = -1;
    const ResultCode result = ReadOkLine(line, &found, &fields_);
    if (found >= 0) {
        command_kind_ = found;
        if (kind != nullptr) *kind = found;
    }
    return result;
}

ResultCode ParsedResponse::Parse(const char* payload, std::int32_t length, std::int32_t* kind) {
    Reset();
    if (length < 0 || length > kLongestPayload || (payload == nullptr && length > 0)) return RC_BAD_PARAMETER;
    if (!LoadWorkingCopy(payload, length)) return RC_OUT_OF_MEMORY;
    if (StartsWithNoCase(copy_, "ERROR")) return StoreServerText(5, &error_text_, RC_SERVER_ERROR);
    if (StartsWithNoCase(copy_, "WARNING")) return StoreServerText(7, &warning_text_, RC_SERVER_WARNING);
    const ResultCode split = SplitLines(copy_, length, *this);
    if (split != RC_OK) return split;
    if (line_count_ == 0) return RC_UNKNOWN_FORMAT;
    return ReadFirstEntry(kind);
}

}  // namespace halvik::parse
