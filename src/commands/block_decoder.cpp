#include "commands/block_decoder.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "commands/block_vectors.h"
#include "halvik.h"

namespace halvik::commands {
namespace {

constexpr std::uint32_t kChecksumMask = 0xFFFFu;

// Only widths of 4 or more come here: samples without digits are never read.
SampleBits BitsFor(std::int32_t width) {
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

std::int16_t Low16(std::uint32_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }

std::int32_t StoredCount(std::int64_t samples, std::int32_t capacity) {
    if (samples <= 0 || capacity <= 0) return 0;
    return samples < capacity ? static_cast<std::int32_t>(samples) : capacity;
}

ResultCode CompareChecksum(std::uint32_t sum, std::int32_t checksum) {
    return (sum & kChecksumMask) == static_cast<std::uint32_t>(checksum) ? RC_OK : RC_CHECKSUM_MISMATCH;
}

// True when text holds exactly `expected` characters; reads at most one more.
// A length beyond size_t's range is possible where size_t has 32 bits.
bool HasLength(const char* text, std::int64_t expected) {
    // Branch left uncovered: the second test can hold only where size_t has 32 bits.
    if (expected < 0 || static_cast<std::uint64_t>(expected) >= SIZE_MAX) return false;  // GCOVR_EXCL_BR_LINE
    const auto limit = static_cast<std::size_t>(expected);
    return std::memchr(text, '\0', limit + 1) == text + limit;
}

// 0-15 for the upper-case hexadecimal digits, kNotHex for every other byte.
constexpr std::uint8_t kNotHex = 0x10;

constexpr std::array<std::uint8_t, 256> MakeHexTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kNotHex;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
    return table;
}

constexpr std::array<std::uint8_t, 256> kHexTable = MakeHexTable();

// The sample's first `read` digits (at most 8) as one 32-bit pattern, as
// ParseHexN reads them; false when one is not an upper-case digit. The
// length check has made sure that no NUL lies among them.
template <std::int32_t kRead>
bool ReadSample(const char* text, std::int32_t read, std::uint32_t* raw) {
    const std::int32_t n = kRead > 0 ? kRead : read;
    std::uint32_t bits = 0;
    std::uint32_t bad = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t digit = kHexTable[static_cast<unsigned char>(text[i])];
        bad |= digit;
        bits = (bits << 4) | (digit & 0xFu);
    }
    *raw = bits;
    return (bad & kNotHex) == 0;
}

// What one sample stores. The checksum always takes `value`, read from the
// sample's first digits (at most 8). An int32_t sample is that value, but
// for samples of more than 8 digits it is their low 32 bits: the last 8
// digits, which must then be upper-case hexadecimal too.
template <typename Sample>
bool StoredValue(const char* text, std::int32_t digits, std::uint32_t value, Sample* stored) {
    if constexpr (std::is_same_v<Sample, std::int16_t>) {
        *stored = Low16(value);
    } else {
        if (digits > 8 && !ReadSample<8>(text + digits - 8, 8, &value)) return false;
        *stored = static_cast<std::int32_t>(value);
    }
    return true;
}

// Reads `count` samples of `digits` digits each, storing the first `keep`.
// False at the first sample that is not upper-case hexadecimal.
template <std::int32_t kRead, typename Sample>
bool WalkSamples(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count, Sample* samples,
                 std::int32_t keep, Walk* walk) {
    const std::int32_t read = digits < 8 ? digits : 8;
    std::uint32_t sum = 0;
    for (std::int64_t j = 0; j < count; ++j, text += digits) {
        std::uint32_t raw = 0;
        Sample stored = 0;
        if (!ReadSample<kRead>(text, read, &raw) || !StoredValue(text, digits, Extend(raw, bits), &stored)) {
            walk->decoded = j;
            walk->sum = sum;
            return false;
        }
        sum += Extend(raw, bits);
        if (j < keep) samples[j] = stored;
    }
    walk->decoded = count;
    walk->sum = sum;
    return true;
}

// The wide walk of the path, as far as it gets: nothing on the scalar path
// and for samples of more digits than it takes.
template <typename Sample>
Walk WalkWide(DecodePath path, const char* text, std::int32_t digits, SampleBits bits, std::int64_t count,
              Sample* samples, std::int32_t keep) {
    if (digits > kWideDigitsMost) return {};
    if (path == DecodePath::kAvx2) return WalkAvx2(text, digits, bits, count, samples, keep);
    if (path == DecodePath::kSsse3) return WalkSsse3(text, digits, bits, count, samples, keep);
    return {};
}

// The wide walk as far as it gets, then the scalar one for the rest: the
// last few samples, and from a bad digit on, which it finds exactly.
template <typename Sample>
bool WalkAll(DecodePath path, const char* text, std::int32_t digits, SampleBits bits, std::int64_t count,
             Sample* samples, std::int32_t keep, Walk* walk) {
    const Walk wide = WalkWide(path, text, digits, bits, count, samples, keep);
    const std::int64_t done = wide.decoded;
    Sample* const rest = keep > done ? samples + done : nullptr;
    const std::int32_t rest_keep = keep > done ? static_cast<std::int32_t>(keep - done) : 0;
    const char* const from = text + done * digits;
    const bool ok = digits == 4 ? WalkSamples<4>(from, digits, bits, count - done, rest, rest_keep, walk)
                                : WalkSamples<0>(from, digits, bits, count - done, rest, rest_keep, walk);
    walk->decoded += done;
    walk->sum += wide.sum;
    return ok;
}

template <typename Sample>
ResultCode Decode(DecodePath path, const char* text, const BlockHeader& header, Sample* samples, std::int32_t capacity,
                  std::int32_t* stored) {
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
    const bool read = WalkAll(path, text, digits, BitsFor(header.width), count, samples, keep, &walk);
    *stored = StoredCount(walk.decoded, keep);
    return read ? CompareChecksum(walk.sum, header.checksum) : RC_BAD_SAMPLE_DATA;
}

}  // namespace

std::uint16_t BlockSum(const char* text, const BlockHeader& header) {
    const std::int32_t digits = header.width / 4;
    Walk walk;
    if (digits > 0) {
        WalkAll(DecodePath::kScalar, text, digits, BitsFor(header.width), header.samples,
                static_cast<std::int32_t*>(nullptr), 0, &walk);
    }
    return static_cast<std::uint16_t>(walk.sum & kChecksumMask);
}

namespace {

// The widest path this processor runs.
DecodePath WidestPath() {
    // Branches left uncovered where the processor has AVX2, as those the tests run on do.
    if (CanDecodeWith(DecodePath::kAvx2)) return DecodePath::kAvx2;    // GCOVR_EXCL_BR_LINE
    if (CanDecodeWith(DecodePath::kSsse3)) return DecodePath::kSsse3;  // GCOVR_EXCL_LINE: likewise
    return DecodePath::kScalar;                                        // GCOVR_EXCL_LINE: likewise
}

template <typename Sample>
ResultCode DecodeOn(DecodePath path, const char* text, const BlockHeader& header, Sample* samples,
                    std::int32_t capacity, std::int32_t* stored) {
    // Branch left uncovered: the tests ask only for the paths they are told this processor runs.
    const DecodePath runs = CanDecodeWith(path) ? path : DecodePath::kScalar;  // GCOVR_EXCL_BR_LINE
    return Decode(runs, text, header, samples, capacity, stored);
}

}  // namespace

bool CanDecodeWith(DecodePath path) {
    if (path == DecodePath::kAvx2) return ProcessorHasAvx2();
    if (path == DecodePath::kSsse3) return ProcessorHasSsse3();
    return path == DecodePath::kScalar;
}

ResultCode DecodeBlock(const char* text, const BlockHeader& header, std::int16_t* samples, std::int32_t capacity,
                       std::int32_t* stored) {
    return Decode(WidestPath(), text, header, samples, capacity, stored);
}

ResultCode DecodeBlock(const char* text, const BlockHeader& header, std::int32_t* samples, std::int32_t capacity,
                       std::int32_t* stored) {
    return Decode(WidestPath(), text, header, samples, capacity, stored);
}

ResultCode DecodeBlockWith(DecodePath path, const char* text, const BlockHeader& header, std::int16_t* samples,
                           std::int32_t capacity, std::int32_t* stored) {
    return DecodeOn(path, text, header, samples, capacity, stored);
}

ResultCode DecodeBlockWith(DecodePath path, const char* text, const BlockHeader& header, std::int32_t* samples,
                           std::int32_t capacity, std::int32_t* stored) {
    return DecodeOn(path, text, header, samples, capacity, stored);
}

}  // namespace halvik::commands
