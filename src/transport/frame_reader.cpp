#include "transport/frame_reader.h"

#include <cstring>

#include "core/allocator.h"
#include "halvik.h"

namespace halvik::transport {

static_assert(kResponseLimit == HALVIK_RESPONSE_LIMIT);

void FrameReader::Forget() {
    byte_count_ = 0;
    stx_offset_ = 0;
    etx_offset_ = 0;
    stx_found_ = false;
}

void FrameReader::Release() {
    mem::Release(storage_);
    storage_ = nullptr;
    Forget();
}

ResultCode FrameReader::Reserve(std::int32_t count, char** room) {
    // The limit is tested before anything is received, so the bytes stay
    // waiting in the connection. A negative count, which no socket gives,
    // is refused the same way.
    if (!Fits(count)) {
        Release();
        return RC_RESPONSE_TOO_LARGE;
    }
    void* grown = mem::Resize(storage_, static_cast<std::size_t>(byte_count_ + count));
    if (grown == nullptr) {
        Release();
        return RC_OUT_OF_MEMORY;
    }
    storage_ = static_cast<char*>(grown);
    *room = storage_ + byte_count_;
    return RC_OK;
}

// Looks at each new byte at most once. memchr does the looking: a read may
// bring 16 KB.
bool FrameReader::Take(std::int32_t count) {
    char* next = storage_ + byte_count_;
    byte_count_ += count;
    // Bytes fed after the frame (the exchange stops reading there) leave it.
    if (Complete()) return true;
    const char* const end = storage_ + byte_count_;
    if (!stx_found_) {
        const void* stx = std::memchr(next, kStx, static_cast<std::size_t>(end - next));
        if (stx == nullptr) return false;
        stx_found_ = true;
        stx_offset_ = static_cast<std::int32_t>(static_cast<const char*>(stx) - storage_);
        next = storage_ + stx_offset_ + 1;
    }
    const void* etx = std::memchr(next, kEtx, static_cast<std::size_t>(end - next));
    if (etx == nullptr) return false;
    etx_offset_ = static_cast<std::int32_t>(static_cast<const char*>(etx) - storage_);
    storage_[etx_offset_] = '\0';
    return true;
}

std::int32_t FrameReader::PayloadLength() const {
    return storage_ != nullptr && Complete() ? etx_offset_ - stx_offset_ - 1 : 0;
}

const char* FrameReader::Payload() const { return PayloadLength() > 0 ? storage_ + stx_offset_ + 1 : nullptr; }

}  // namespace halvik::transport
