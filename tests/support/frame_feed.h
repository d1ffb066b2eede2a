// Feeds bytes to a FrameReader the way the receive loop does: room
// reserved, bytes written into it, then taken.
#pragma once

#include <cstdint>
#include <cstring>

#include "transport/frame_reader.h"

namespace halvik::testing {

inline ResultCode Feed(transport::FrameReader& reader, const char* bytes, std::int32_t count, bool* complete) {
    char* room = nullptr;
    const ResultCode reserved = reader.Reserve(count, &room);
    if (reserved != RC_OK) return reserved;
    // memcpy may not be given a null pointer, even for no bytes.
    if (count > 0) std::memcpy(room, bytes, static_cast<std::size_t>(count));
    *complete = reader.Take(count);
    return RC_OK;
}

}  // namespace halvik::testing
