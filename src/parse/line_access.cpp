// Reading the indexed lines: by number, by tag, and squeezing one in place.
#include <cstring>

#include "parse/ascii.h"
#include "parse/parsed_response.h"

namespace halvik::parse {
namespace {

// A continuation entry still holds the CR LF between its joined lines, so line ends count as space
// here along with blanks.
constexpr bool IsLineSpace(char c) { return c == '\r' || c == '\n' || IsBlank(c); }

}  // namespace

// Hands out a pointer into the working copy, not a duplicate: CompactLine edits the line through
// it, and the next Parse overwrites it. A bad index leaves both outputs untouched.
ResultCode ParsedResponse::GetLine(std::int32_t index, std::int32_t* continued, char** text) const {
    if (index < 0 || index >= line_count_) return RC_BAD_PARAMETER;
    const LineEntry& entry = lines_[index];
    if (continued != nullptr) *continued = entry.continued;
    if (text != nullptr) *text = copy_ + entry.offset;
    return RC_OK;
}

// Continuation entries are skipped, so sample text can't pass for a tag. An empty tag matches the
// first ordinary line; on failure *index keeps its old value.
ResultCode ParsedResponse::FindTaggedLine(const char* tag, char** text, std::int32_t* index) const {
    if (text != nullptr) *text = nullptr;
    if (tag == nullptr) return RC_BAD_PARAMETER;
    const std::size_t length = std::strlen(tag);
    for (std::int32_t i = 0; i < line_count_; ++i) {
        const LineEntry& entry = lines_[i];
        char* line = copy_ + entry.offset;
        if (entry.continued != 0 || !StartsWithNoCase(line, {tag, length})) continue;
        if (text != nullptr) *text = line + length;
        if (index != nullptr) *index = i;
        return RC_OK;
    }
    return RC_NOT_FOUND;
}

ResultCode ParsedResponse::CompactLine(std::int32_t index) {
    char* line = nullptr;
    const ResultCode result = GetLine(index, nullptr, &line);
    if (result != RC_OK) return result;
    // Runs of kept characters move as blocks: sample lines are long and the
    // characters between them few.
    char* write = line;
    const char* read = line;
    while (*read != '\0') {
        const std::size_t kept = std::strcspn(read, "\r\n \t");
        // Source and target can overlap once a gap has been closed, hence memmove: "a b\r\nc" ends
        // as "abc" at the same offset.
        if (write != read) std::memmove(write, read, kept);
        write += kept;
        read += kept;
        while (IsLineSpace(*read)) ++read;
    }
    *write = '\0';
    return RC_OK;
}

}  // namespace halvik::parse
