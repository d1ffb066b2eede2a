// ParseResponse: classify the payload as an error, a warning or an OK reply
// and fill the parsed reply from it.
#include <cstring>

#include "parse/ascii.h"
#include "parse/line_split.h"
#include "parse/ok_line.h"
#include "parse/parse_state.h"
#include "parse/parsed_response.h"

namespace halvik::parse {
namespace {

// Offsets up to length + 1 must fit a 32-bit entry.
constexpr std::int32_t kLongestPayload = INT32_MAX - 2;

// The server's text after "ERROR" or "WARNING" and any blanks.
ResultCode StoreServerText(const char* after_word, const char** slot, ResultCode found) {
    const char* text = SkipBlanks(after_word);
    if (*text == '\0') return RC_BAD_OK_RESPONSE;
    *slot = text;
    return found;
}

ResultCode ReadFirstEntry(std::int32_t* kind) {
    char* line = nullptr;
    GetLine(0, nullptr, &line);
    std::int32_t found = -1;
    const ResultCode result = ReadOkLine(line, &found, &State().fields);
    if (found >= 0) {
        State().commandKind = found;
        if (kind != nullptr) *kind = found;
    }
    return result;
}

}  // namespace

ResultCode ParseResponse(const char* payload, std::int32_t length, std::int32_t* kind) {
    ResetParse();
    if (length < 0 || length > kLongestPayload || (payload == nullptr && length > 0)) return RC_BAD_PARAMETER;
    if (!LoadWorkingCopy(payload, length)) return RC_OUT_OF_MEMORY;
    ParseState& state = State();
    if (StartsWithNoCase(state.copy, "ERROR", 5)) {
        return StoreServerText(state.copy + 5, &state.errorText, RC_SERVER_ERROR);
    }
    if (StartsWithNoCase(state.copy, "WARNING", 7)) {
        return StoreServerText(state.copy + 7, &state.warningText, RC_SERVER_WARNING);
    }
    const ResultCode split = SplitLines(state.copy, length);
    if (split != RC_OK) return split;
    if (state.lineCount == 0) return RC_UNKNOWN_FORMAT;
    return ReadFirstEntry(kind);
}

}  // namespace halvik::parse
