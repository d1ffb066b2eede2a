#include "commands/block_decoder.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "halvik.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define HALVIK_DECODE_SSE2 1
#include <emmintrin.h>
#endif

namespace halvik::commands {
namespace {

constexpr std::uint32_t kChecksumMask = 0xFFFFu;

// Which bits of the digits count, and the bit that makes a value negative
// (0 when none does).
struct SampleBits {
    std::uint32_t mask;
    std::uint32_t sign;
};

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

struct Walk {
    std::int64_t decoded = 0;  // samples read before the walk ended
    std::uint32_t sum = 0;     // with wrap-around
};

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

// Eight upper-case hexadecimal digits at once (little-endian only): false
// when any byte is not one; else the two 16-bit patterns they spell, first
// digit most significant, as the low and high half of *pair. Byte-parallel
// range checks are exact for bytes below 0x80.
bool ReadEightDigits(const char* text, std::uint32_t* pair) {
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    constexpr std::uint64_t kLow4 = 0x0F0F0F0F0F0F0F0Fu;
    constexpr std::uint64_t kLane = 0x000F000F000F000Fu;
    constexpr std::uint64_t kByte = 0x000000FF000000FFu;
    std::uint64_t x = 0;
    std::memcpy(&x, text, sizeof x);
    const std::uint64_t digit = (x + 0x5050505050505050u) & ~(x + 0x4646464646464646u);
    const std::uint64_t letter = (x + 0x3F3F3F3F3F3F3F3Fu) & ~(x + 0x3939393939393939u) & kHigh;
    if ((x & kHigh) != 0 || ((digit | letter) & kHigh) != kHigh) return false;
    const std::uint64_t nibbles = (x & kLow4) + (letter >> 7) * 9;
    // Byte 2k: digits 2k and 2k+1; then each 32-bit lane: one sample.
    const std::uint64_t bytes = ((nibbles & kLane) << 4) | ((nibbles >> 8) & kLane);
    const std::uint64_t lanes = ((bytes & kByte) << 8) | ((bytes >> 16) & kByte);
    *pair = static_cast<std::uint32_t>((lanes & 0xFFFFu) | ((lanes >> 16) & 0xFFFF0000u));
    return true;
}

// Four-digit samples (widths 16 to 19: never negative beyond 16 bits, so
// each stored value is its 16-bit pattern), two at a time. Stops before a
// pair with a bad digit and leaves it to the general loop, which finds
// which of the two it is. Only the low 16 bits of the sum are compared, so
// the patterns' sum serves.
std::int64_t WalkFourDigitPairs(const char* text, std::int64_t count, std::int16_t* samples, std::int32_t keep,
                                std::uint32_t* sum) {
    std::uint32_t total = 0;
    const std::int64_t stored_pairs = keep / 2;
    const std::int64_t pairs = count / 2;
    std::int64_t k = 0;
    for (; k < pairs; ++k) {
        std::uint32_t pair = 0;
        if (!ReadEightDigits(text + 8 * k, &pair)) break;
        total += (pair & 0xFFFFu) + (pair >> 16);
        if (k < stored_pairs) {
            std::memcpy(samples + 2 * k, &pair, sizeof pair);
        } else if (2 * k < keep) {
            samples[2 * k] = Low16(pair);
        }
    }
    *sum = total;
    return 2 * k;
}

#if defined(HALVIK_DECODE_SSE2)
// Sixteen digits, four samples: the patterns' 16 bits sign-extended into
// 32-bit lanes (what the stores and the checksum sum need); false when any
// byte is not an upper-case hexadecimal digit.
bool ReadSixteenDigits(const char* text, __m128i* lanes) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('F' + 1)));
    if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
    const __m128i nibbles =
        _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
    const __m128i bytes =
        _mm_or_si128(_mm_and_si128(_mm_slli_epi16(nibbles, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(nibbles, 8));
    const __m128i words =
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(bytes, _mm_set1_epi32(0xFF)), 8), _mm_srli_epi32(bytes, 16));
    *lanes = _mm_srai_epi32(_mm_slli_epi32(words, 16), 16);
    return true;
}

std::int64_t WalkFourDigitVectors(const char* text, std::int64_t count, std::int16_t* samples, std::int32_t keep,
                                  std::uint32_t* sum) {
    __m128i total = _mm_setzero_si128();
    const std::int64_t stored_groups = keep / 8;
    std::int64_t j = 0;
    for (; j + 8 <= count; j += 8) {
        __m128i low;
        __m128i high;
        if (!ReadSixteenDigits(text + 4 * j, &low) || !ReadSixteenDigits(text + 4 * j + 16, &high)) break;
        total = _mm_add_epi32(total, _mm_add_epi32(low, high));
        if (j / 8 < stored_groups) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + j), _mm_packs_epi32(low, high));
        } else {
            alignas(16) std::int16_t group[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(group), _mm_packs_epi32(low, high));
            // This group reaches past `keep` (j + 8 > keep): store its first few.
            for (std::int64_t i = 0; j + i < keep; ++i) samples[j + i] = group[i];
        }
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
    *sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return j;
}
#endif

// Four-digit samples stored as int16_t go through the wide loops as far
// as they can; the general loop takes the rest and finds any bad digit.
template <typename Sample>
bool WalkAll(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count, Sample* samples,
             std::int32_t keep, Walk* walk) {
    if constexpr (!std::is_same_v<Sample, std::int16_t>) {
        return WalkSamples<0>(text, digits, bits, count, samples, keep, walk);
    } else {
        if (digits != 4) return WalkSamples<0>(text, digits, bits, count, samples, keep, walk);
        std::int64_t done = 0;
        std::uint32_t sum = 0;
#if defined(HALVIK_DECODE_SSE2)
        done = WalkFourDigitVectors(text, count, samples, keep, &sum);
#endif
        std::uint32_t pairs_sum = 0;
        if constexpr (std::endian::native == std::endian::little) {
            done += WalkFourDigitPairs(text + 4 * done, count - done, keep > done ? samples + done : nullptr,
                                       keep > done ? static_cast<std::int32_t>(keep - done) : 0, &pairs_sum);
        }
        const bool ok =
            WalkSamples<4>(text + 4 * done, digits, bits, count - done, keep > done ? samples + done : nullptr,
                           keep > done ? static_cast<std::int32_t>(keep - done) : 0, walk);
        walk->decoded += done;
        walk->sum += sum + pairs_sum;
        return ok;
    }
}

template <typename Sample>
ResultCode Decode(const char* text, const BlockHeader& header, Sample* samples, std::int32_t capacity,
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
    const bool read = WalkAll(text, digits, BitsFor(header.width), count, samples, keep, &walk);
    *stored = StoredCount(walk.decoded, keep);
    return read ? CompareChecksum(walk.sum, header.checksum) : RC_BAD_SAMPLE_DATA;
}

}  // namespace

ResultCode DecodeBlock(const char* text, const BlockHeader& header, std::int16_t* samples, std::int32_t capacity,
                       std::int32_t* stored) {
    return Decode(text, header, samples, capacity, stored);
}

ResultCode DecodeBlock(const char* text, const BlockHeader& header, std::int32_t* samples, std::int32_t capacity,
                       std::int32_t* stored) {
    return Decode(text, header, samples, capacity, stored);
}

}  // namespace halvik::commands
