// Splitting the working copy into indexed lines, in place and in one pass.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace halvik::parse {

class ParsedResponse;

// Indexes the lines of copy[0..length), which is followed by two NULs, into
// reply with AppendLine; the text ends early at a NUL. Lines of fewer than 3
// characters are passed over. A run of lines that begin with '>' becomes one
// entry: the lines without their '>', joined by CR LF. RC_OK or
// RC_OUT_OF_MEMORY.
ResultCode SplitLines(char* copy, std::int32_t length, ParsedResponse& reply);

}  // namespace halvik::parse
