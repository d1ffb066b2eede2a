// Finds one framed reply in the bytes of one exchange: the payload is
// everything after the exchange's first STX up to the first ETX after it.
// The reader is fed bytes and says when the frame is complete; it knows
// nothing of sockets. Its storage holds every byte of the exchange and is
// kept from one exchange to the next.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace halvik::transport {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
// Bytes one exchange may bring in all: junk before the STX, the frame and
// whatever follows the ETX in the last read.
inline constexpr std::int32_t kResponseLimit = 16384;

class FrameReader {
public:
    constexpr FrameReader() = default;
    ~FrameReader() { Release(); }
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Starts a new exchange: the last reply is forgotten, storage kept.
    void Forget();
    // Frees the storage and forgets the reply.
    void Release();

    // Room for `count` more bytes behind those held, sized exactly.
    // RC_RESPONSE_TOO_LARGE when the exchange would pass kResponseLimit, or
    // RC_OUT_OF_MEMORY; the storage is released after either.
    ResultCode Reserve(std::int32_t count, char** room);
    // Takes the `count` bytes written into the room; true once the ETX that
    // ends the payload has come (it is replaced by a NUL).
    bool Take(std::int32_t count);
    // Whether `count` more bytes stay within kResponseLimit.
    bool Fits(std::int32_t count) const { return count >= 0 && count <= kResponseLimit - byte_count_; }

    bool Complete() const { return etx_offset_ > stx_offset_; }
    // 0 until a reply is complete.
    std::int32_t PayloadLength() const;
    // The payload, NUL-terminated where the ETX stood; nullptr when its
    // length is 0. Valid until the next Forget or Reserve.
    const char* Payload() const;
    std::int32_t ByteCount() const { return byte_count_; }
    // Every byte of the exchange so far, ByteCount() of them.
    const char* Held() const { return storage_; }
    // Where the frame's STX lies in Held(), once found.
    std::int32_t FrameOffset() const { return stx_offset_; }

private:
    char* storage_ = nullptr;
    std::int32_t byte_count_ = 0;
    std::int32_t stx_offset_ = 0;
    std::int32_t etx_offset_ = 0;
    bool stx_found_ = false;
};

}  // namespace halvik::transport
