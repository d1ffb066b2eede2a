// The module-wide parsed reply: error or warning text, the command keyword,
// an index of lines with continuation runs merged, and the tagged numbers of
// the OK line. Every text handed out points into the working copy and stays
// valid until the next ParseResponse.
#pragma once

#include <cstdint>

#include "transport/result_codes.h"

namespace halvik::parse {

struct LineEntry {
    std::int32_t offset;
    std::int32_t continued;
};

// Parses payload[0..length); `kind` is written only when a keyword was found.
// payload may be nullptr when length is 0; a negative length, or a missing
// payload of positive length, gives RC_BAD_PARAMETER with the reply empty.
ResultCode ParseResponse(const char* payload, std::int32_t length, std::int32_t* kind);
void ResetParse();
// RC_OUT_OF_MEMORY (index released and emptied) when the index cannot grow;
// RC_BAD_PARAMETER for an offset outside the working copy.
ResultCode AppendLine(std::int32_t offset, std::int32_t continued);

std::int32_t GetLineCount();
ResultCode GetLine(std::int32_t index, std::int32_t* continued, char** text);
// First ordinary entry that begins with `tag` (any letter case); `text` gets
// the position after the tag. A missing tag gives RC_BAD_PARAMETER.
ResultCode FindTaggedLine(const char* tag, char** text, std::int32_t* index);
// Removes CR, LF, space and tab from the entry's text in place.
ResultCode CompactLine(std::int32_t index);

std::int32_t GetCommandKind();
std::int32_t GetCount();
std::int32_t GetEventNumber();
std::int32_t GetWaveInfoNumber();
std::int32_t GetWaveBlockWaveform();
std::int32_t GetWaveBlockNumber();
const char* GetErrorText();
const char* GetWarningText();
void GetRunStates(std::int32_t* script_state, std::int32_t* do_state);

// Frees the working copy and the line index and empties the reply (at unload).
void ReleaseParseStorage();

}  // namespace halvik::parse
