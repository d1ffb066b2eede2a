// Keyword tables and the tags of the OK line.
#include "parse/ok_line.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>

#include "parse/ascii.h"
#include "parse/field_parsers.h"

namespace halvik::parse {
namespace {

// In the order of their values.
constexpr std::string_view kCommandKeywords[] = {"DO", "EXIT", "FILE", "GET", "RESET", "SCRIPT", "DEV"};
constexpr std::string_view kRunStateKeywords[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
// These pin only the length and one middle entry; other entries swapped by mistake would still
// compile and yield wrong kinds.
static_assert(std::size(kCommandKeywords) == CMD_DEV + 1 && CMD_GET == 3);
static_assert(std::size(kRunStateKeywords) == RS_ERROR + 1 && RS_IDLE == 3);

// Longest waveform number text accepted before the ':' of "WAVEBLOCK=".
constexpr std::size_t kWaveFieldLimit = 100;

// The index found is returned as the enum value. Only the start of text is compared, so "RUN" also
// matches "RUNNING", and a keyword that begins another must stand after it.
template <std::size_t N>
std::int32_t MatchKeyword(const std::string_view (&table)[N], const char* text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (StartsWithNoCase(text, table[i])) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// The text after the first occurrence of tag (case-sensitive, anywhere), or
// nullptr.
const char* TagValue(const char* text, const char* tag) {
    const char* found = std::strstr(text, tag);
    return found != nullptr ? found + std::strlen(tag) : nullptr;
}

// An absent tag leaves the field alone, which is why callers preset it. ParseDecimal zeroes the
// field before failing, so the fallback has to be put back: "EVENT=x" gives -1, not 0.
void ReadDecimalTag(const char* text, const char* tag, std::int32_t* field, std::int32_t fallback) {
    const char* value = TagValue(text, tag);
    if (value != nullptr && !ParseDecimal(value, field)) *field = fallback;
}

void ReadStateTag(const char* text, const char* tag, std::int32_t* field) {
    const char* value = TagValue(text, tag);
    // An unknown state word gives -1, the same as an absent tag.
    if (value != nullptr) *field = MatchRunState(value);
}

// "WAVEBLOCK=" value: waveform ':' block. A tag without a ':' in reach is
// ignored; numbers that do not read give RC_INVALID_REQUEST.
ResultCode ReadWaveBlock(const char* value, OkLineFields* fields) {
    char waveform_text[kWaveFieldLimit + 1];
    std::size_t n = 0;
    for (; n < kWaveFieldLimit && value[n] != '\0' && value[n] != ':'; ++n) waveform_text[n] = value[n];
    if (value[n] != ':') return RC_OK;
    waveform_text[n] = '\0';
    std::int32_t number = -1;
    if (!ParseDecimal(waveform_text, &number)) return RC_INVALID_REQUEST;
    fields->wave_block_waveform = number;
    if (!ParseDecimal(value + n + 1, &number)) return RC_INVALID_REQUEST;
    fields->wave_block_number = number;
    return RC_OK;
}

ResultCode ReadTags(const char* text, OkLineFields* fields) {
    ReadDecimalTag(text, "COUNT=", &fields->count, kNoOkLineFields.count);
    ReadStateTag(text, "SCRIPT=", &fields->script_state);
    ReadStateTag(text, "DO=", &fields->do_state);
    ReadDecimalTag(text, "EVENT=", &fields->event_number, kNoOkLineFields.event_number);
    ReadDecimalTag(text, "WAVEINFO=", &fields->wave_info_number, kNoOkLineFields.wave_info_number);
    const char* wave_block = TagValue(text, "WAVEBLOCK=");
    return wave_block != nullptr ? ReadWaveBlock(wave_block, fields) : RC_OK;
}

}  // namespace

std::int32_t MatchCommandKind(const char* text) { return MatchKeyword(kCommandKeywords, text); }

const char* CommandKeyword(std::int32_t kind) {
    // Each keyword is a literal, so its data ends in a NUL.
    return kind >= 0 && kind <= CMD_DEV ? kCommandKeywords[kind].data() : "";
}
std::int32_t MatchRunState(const char* text) { return MatchKeyword(kRunStateKeywords, text); }

// The kind is set before the tags are read, so ReadFirstEntry can record the command even when the
// result is RC_INVALID_REQUEST.
ResultCode ReadOkLine(const char* line, std::int32_t* kind, OkLineFields* fields) {
    *kind = -1;
    if (!StartsWithNoCase(line, "OK")) return RC_BAD_OK_RESPONSE;
    // The match above proves two characters exist, so line + 2 is at worst the NUL. No blank is
    // required: "OKGET" reads as GET.
    const char* keyword = SkipBlanks(line + 2);
    if (*keyword == '\0') return RC_BAD_OK_RESPONSE;
    *kind = MatchCommandKind(keyword);
    if (*kind < 0) return RC_NO_COMMAND_NAME;
    return ReadTags(keyword, fields);
}

}  // namespace halvik::parse
