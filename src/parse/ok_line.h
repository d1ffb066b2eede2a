// Reading the first line of an OK reply: "OK", the command keyword and the
// tagged numbers that stand on it.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace halvik::parse {

// The tagged values of the OK line (all zero at load).
struct OkLineFields {
    std::int32_t count = 0;
    std::int32_t script_state = 0;
    std::int32_t do_state = 0;
    std::int32_t event_number = 0;
    std::int32_t wave_info_number = 0;
    std::int32_t wave_block_waveform = 0;
    std::int32_t wave_block_number = 0;
};

// What each field holds when its tag is absent or unreadable.
inline constexpr OkLineFields kNoOkLineFields{0, -1, -1, -1, -1, -1, -1};

// The CommandKind / RunState whose keyword begins text (any letter case),
// first in table order; -1 when none does.
std::int32_t MatchCommandKind(const char* text);
// The keyword of a CommandKind ("GET"); "" for a value that is none.
const char* CommandKeyword(std::int32_t kind);
std::int32_t MatchRunState(const char* text);

// Reads `line` as "OK", blanks, a keyword and any tags. `kind` gets the
// keyword's CommandKind, or -1; `fields` must hold kNoOkLineFields and gets
// each tag found from the keyword on. RC_OK, RC_BAD_OK_RESPONSE,
// RC_NO_COMMAND_NAME, or RC_INVALID_REQUEST for unreadable "WAVEBLOCK=" numbers.
ResultCode ReadOkLine(const char* line, std::int32_t* kind, OkLineFields* fields);

}  // namespace halvik::parse
