#include "commands/block_decoder.h"

#include <cstdint>
#include <cstring>

#include "halvik.h"
#include "parse/field_parsers.h"

namespace halvik::commands {
namespace {

constexpr std::uint32_t kChecksumMask = 0xFFFFu;

// Which bits of the digits count, and the bit that makes a value negative
// (0 when none does).
struct SampleBits {
    std::uint32_t mask;
    std::uint32_t sign;
};

SampleBits BitsFor(std::int32_t width) {
    if (width <= 0) return {0, 0};
    if (width >= 32) return {~0u, 0};
    const std::uint32_t mask = (1u << width) - 1u;
    return {mask, 1u << (width - 1)};
}

// Sign extension within the width, in unsigned arithmetic: the 32-bit
// pattern of value - 2^width when the sign bit is set.
std::uint32_t Extend(std::uint32_t raw, SampleBits bits) {
    const std::uint32_t value = raw & bits.mask;
    return (value & bits.sign) != 0 ? value | ~bits.mask : value;
}

std::int16_t Low16(std::uint32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

std::int32_t StoredCount(std::int64_t samples, std::int32_t capacity) {
    if (samples <= 0 || capacity <= 0) return 0;
    return samples < capacity ? static_cast<std::int32_t>(samples) : capacity;
}

ResultCode CompareChecksum(std::uint32_t sum, std::int32_t checksum) {
    return (sum & kChecksumMask) == static_cast<std::uint32_t>(checksum) ? RC_OK
                                                                         : RC_CHECKSUM_MISMATCH;
}

// True when text holds exactly `expected` characters; reads at most one more.
bool HasLength(const char* text, std::int64_t expected) {
    if (expected < 0 || static_cast<std::uint64_t>(expected) >= SIZE_MAX) return false;
    const auto limit = static_cast<std::size_t>(expected);
    return std::memchr(text, '\0', limit + 1) == text + limit;
}

struct Walk {
    std::int64_t decoded = 0;  // samples read before the walk ended
    std::uint32_t sum = 0;     // with wrap-around
};

// Reads `count` samples of `digits` digits each, storing the first `keep`.
// False at the first sample that is not upper-case hexadecimal.
bool WalkSamples(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count,
                 std::int16_t* samples, std::int32_t keep, Walk* walk) {
    for (std::int64_t j = 0; j < count; ++j, text += digits) {
        std::int32_t raw = 0;
        if (parse::ParseHexN(text, digits, &raw) != 1) {
            walk->decoded = j;
            return false;
        }
        const std::uint32_t value = Extend(static_cast<std::uint32_t>(raw), bits);
        walk->sum += value;
        if (j < keep) samples[j] = Low16(value);
    }
    walk->decoded = count;
    return true;
}

}  // namespace

ResultCode DecodeBlock(const char* text, const BlockHeader& header, std::int16_t* samples,
                       std::int32_t capacity, std::int32_t* stored) {
    *stored = 0;
    const std::int32_t digits = header.width / 4;
    const std::int64_t count = header.samples;
    if (!HasLength(text, count * digits)) return RC_SAMPLE_COUNT_MISMATCH;
    const std::int32_t keep = StoredCount(count, capacity);
    // Samples without digits all read as 0, however many are announced.
    if (digits <= 0) {
        for (std::int32_t j = 0; j < keep; ++j) samples[j] = 0;
        *stored = keep;
        return CompareChecksum(0, header.checksum);
    }
    Walk walk;
    const bool read =
        WalkSamples(text, digits, BitsFor(header.width), count, samples, keep, &walk);
    *stored = StoredCount(walk.decoded, keep);
    return read ? CompareChecksum(walk.sum, header.checksum) : RC_BAD_SAMPLE_DATA;
}

}  // namespace halvik::commands
