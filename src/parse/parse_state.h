// The one module-wide parsed reply, shared by the files of this layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parse/ok_line.h"
#include "parse/parsed_response.h"

namespace halvik::parse {

struct ParseState {
    char* copy = nullptr;  // working copy: payload bytes, NUL, NUL
    std::size_t copyCapacity = 0;
    std::int32_t copySize = 0;  // bytes of the copy in use: payload length + 2
    LineEntry* lines = nullptr;
    std::size_t lineCapacity = 0;  // entries
    std::int32_t lineCount = 0;
    const char* errorText = nullptr;  // both point into the copy
    const char* warningText = nullptr;
    std::int32_t commandKind = 0;
    OkLineFields fields;
};

ParseState& State();

// Makes the working copy payload[0..length) followed by two NULs, growing
// its storage when needed. false when the storage cannot grow; then there
// is no working copy.
bool LoadWorkingCopy(const char* payload, std::int32_t length);

}  // namespace halvik::parse
