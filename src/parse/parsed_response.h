// One parsed reply: error or warning text, the command keyword, an index of
// lines with continuation runs merged, and the tagged numbers of the OK
// line. Every text handed out points into the working copy and stays valid
// until the next Parse. Storage is kept from reply to reply and only grows,
// so a reply no larger than an earlier one needs no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"
#include "parse/ok_line.h"

namespace halvik::parse {

struct LineEntry {
    std::int32_t offset;
    std::int32_t continued;
};

class ParsedResponse {
public:
    ParsedResponse() = default;
    ~ParsedResponse() { Release(); }
    ParsedResponse(const ParsedResponse&) = delete;
    ParsedResponse& operator=(const ParsedResponse&) = delete;

    // Parses payload[0..length); `kind` is written only when a keyword was
    // found. payload may be nullptr when length is 0; a negative length, or
    // a missing payload of positive length, gives RC_BAD_PARAMETER with the
    // reply empty.
    ResultCode Parse(const char* payload, std::int32_t length, std::int32_t* kind);
    // Empties the reply; the storage stays.
    void Reset();
    // Frees the working copy and the line index and empties the reply.
    void Release();
    // RC_OUT_OF_MEMORY (index released and emptied) when the index cannot
    // grow; RC_BAD_PARAMETER for an offset outside the working copy.
    ResultCode AppendLine(std::int32_t offset, std::int32_t continued);

    std::int32_t GetLineCount() const { return line_count_; }
    // Either out-pointer may be null for a caller that wants only the other
    // (the compaction wants only the text).
    ResultCode GetLine(std::int32_t index, std::int32_t* continued, char** text) const;
    // First ordinary entry that begins with `tag` (any letter case); `text`
    // gets the position after the tag. A missing tag gives RC_BAD_PARAMETER;
    // either out-pointer may be null, as for GetLine.
    ResultCode FindTaggedLine(const char* tag, char** text, std::int32_t* index) const;
    // Removes CR, LF, space and tab from the entry's text in place.
    ResultCode CompactLine(std::int32_t index);

    std::int32_t GetCommandKind() const { return command_kind_; }
    std::int32_t GetCount() const { return fields_.count; }
    std::int32_t GetEventNumber() const { return fields_.event_number; }
    std::int32_t GetWaveInfoNumber() const { return fields_.wave_info_number; }
    std::int32_t GetWaveBlockWaveform() const { return fields_.wave_block_waveform; }
    std::int32_t GetWaveBlockNumber() const { return fields_.wave_block_number; }
    const char* GetErrorText() const { return error_text_; }
    const char* GetWarningText() const { return warning_text_; }
    // Both pointers are needed.
    void GetRunStates(std::int32_t* script_state, std::int32_t* do_state) const;

private:
    bool LoadWorkingCopy(const char* payload, std::int32_t length);
    bool GrowIndex();
    void DropWorkingCopy();
    void DropIndex();
    ResultCode StoreServerText(std::size_t word_length, const char** slot, ResultCode found);
    ResultCode ReadFirstEntry(std::int32_t* kind);

    char* copy_ = nullptr;  // working copy: payload bytes, NUL, NUL
    std::size_t copy_capacity_ = 0;
    std::int32_t copy_size_ = 0;  // bytes of the copy in use: payload length + 2
    LineEntry* lines_ = nullptr;
    std::size_t line_capacity_ = 0;  // entries
    std::int32_t line_count_ = 0;
    const char* error_text_ = nullptr;  // both point into the copy
    const char* warning_text_ = nullptr;
    std::int32_t command_kind_ = -1;
    OkLineFields fields_ = kNoOkLineFields;
};

}  // namespace halvik::parse
