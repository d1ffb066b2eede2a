#include "commands/block_vectors.h"

#if defined(HALVIK_BLOCK_VECTORS)

#include <immintrin.h>

#include <array>
#include <cstring>
#include <type_traits>

#define HALVIK_SSSE3 __attribute__((target("ssse3")))
#define HALVIK_AVX2 __attribute__((target("avx2")))

namespace halvik::commands {
namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

// A shuffle index that gives a zero byte.
constexpr std::uint8_t kZeroByte = 0x80;

// Samples of up to 4 digits take a 32-bit lane each, four to a 16-byte
// load; samples of 5 to 8 digits a 64-bit lane, two to a load.
constexpr int LaneBytes(int digits) { return digits <= 4 ? 4 : 8; }
constexpr int SamplesPerLoad(int digits) { return 16 / LaneBytes(digits); }

// Moves each sample's digit values to the end of its lane, zeros before.
constexpr Bytes16 GatherIndex(int digits) {
    Bytes16 index{};
    const int lane = LaneBytes(digits);
    for (int at = 0; at < 16; ++at) {
        const int pad = lane - digits;
        const int place = at % lane;
        index[static_cast<std::size_t>(at)] =
            place < pad ? kZeroByte : static_cast<std::uint8_t>(at / lane * digits + place - pad);
    }
    return index;
}

// The digits in order; and what a byte's high nibble adds to its low one
// to make its value: 9 for 0x41 to 0x46, 'A' to 'F'.
constexpr Bytes16 kDigitChars = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
constexpr Bytes16 kLetterAdd = {0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Each pair of bytes swapped.
constexpr Bytes16 kSwapPairs = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
// The low 16 bits of each 32-bit lane, into the low 8 bytes.
constexpr Bytes16 kLow16 = {0,         1,         4,         5,         8,         9,         12,        13,
                            kZeroByte, kZeroByte, kZeroByte, kZeroByte, kZeroByte, kZeroByte, kZeroByte, kZeroByte};

// Bytes read from a group's first digit on: one load, or the last of its
// loads, may take bytes beyond the group's digits, up to the text's NUL.
constexpr std::int64_t Ssse3Reach(int digits) { return digits <= 4 ? 16 : 2 * digits + 16; }
constexpr std::int64_t Avx2Reach(int digits) { return digits <= 4 ? 4 * digits + 16 : 6 * digits + 16; }

// The bits of the bytes a load's samples use, in its byte mask.
constexpr std::uint32_t UsedBytes(int digits) { return (1u << (digits * SamplesPerLoad(digits))) - 1u; }

// ---- SSSE3: four samples a step.

HALVIK_SSSE3 __m128i Load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

// Each byte's value as a digit (its low nibble, plus 9 for a letter), and
// in *valid a bit for each byte that is an upper-case hexadecimal digit:
// one that is the digit its value names (by its low 4 bits). Whatever
// value another byte gets, the digit it names is never that byte.
HALVIK_SSSE3 __m128i Nibbles(__m128i x, std::uint32_t* valid) {
    const __m128i low4 = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), low4);
    const __m128i value = _mm_add_epi8(_mm_and_si128(x, low4), _mm_shuffle_epi8(Load(&kLetterAdd), high));
    *valid =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(Load(&kDigitChars), value), x)));
    return value;
}

// Four digit values to a 32-bit lane, first digit most significant.
HALVIK_SSSE3 __m128i Combine(__m128i digits) {
    const __m128i pairs = _mm_maddubs_epi16(digits, _mm_set1_epi16(0x0110));  // 16 x first + second
    return _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010100));                 // 256 x first pair + second
}

// 64-bit lanes of two 16-bit numbers, the high half first: their 32-bit
// value in the low half of the lane.
HALVIK_SSSE3 __m128i Join(__m128i halves) {
    return _mm_or_si128(_mm_slli_epi64(halves, 16), _mm_srli_epi64(halves, 32));
}

// The samples of one load at `text` in their lanes; false when one of
// their digits is not upper-case hexadecimal.
template <int kDigits>
HALVIK_SSSE3 bool ReadLoad(const char* text, __m128i* lanes) {
    static constexpr Bytes16 kIndex = GatherIndex(kDigits);
    std::uint32_t valid = 0;
    const __m128i nibbles = Nibbles(Load(text), &valid);
    if ((valid & UsedBytes(kDigits)) != UsedBytes(kDigits)) return false;
    const __m128i combined = Combine(_mm_shuffle_epi8(nibbles, Load(&kIndex)));
    *lanes = kDigits <= 4 ? combined : Join(combined);
    return true;
}

// Four samples from `text` on, in 32-bit lanes.
template <int kDigits>
HALVIK_SSSE3 bool ReadQuad(const char* text, __m128i* values) {
    if constexpr (kDigits <= 4) {
        return ReadLoad<kDigits>(text, values);
    } else {
        __m128i first;
        __m128i second;
        if (!ReadLoad<kDigits>(text, &first) || !ReadLoad<kDigits>(text + 2 * kDigits, &second)) return false;
        *values = _mm_unpacklo_epi64(_mm_shuffle_epi32(first, 0x88), _mm_shuffle_epi32(second, 0x88));
        return true;
    }
}

// Sign extension within the width, as the scalar walk does it: the value's
// bits, less 2^width when the sign bit is set.
HALVIK_SSSE3 __m128i Extend(__m128i raw, __m128i mask, __m128i sign) {
    return _mm_sub_epi32(_mm_xor_si128(_mm_and_si128(raw, mask), sign), sign);
}

// Stores the first `room` of four values (all four when room >= 4).
HALVIK_SSSE3 void StoreQuad(__m128i values, std::int32_t* at, std::int64_t room) {
    if (room >= 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), values);
        return;
    }
    std::int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), values);
    std::memcpy(at, lanes, static_cast<std::size_t>(room) * sizeof *at);
}

HALVIK_SSSE3 void StoreQuad(__m128i values, std::int16_t* at, std::int64_t room) {
    const __m128i low = _mm_shuffle_epi8(values, Load(&kLow16));
    if (room >= 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), low);
        return;
    }
    std::int16_t lanes[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), low);
    std::memcpy(at, lanes, static_cast<std::size_t>(room) * sizeof *at);
}

HALVIK_SSSE3 std::uint32_t LaneSum(__m128i lanes) {
    std::uint32_t each[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(each), lanes);
    return each[0] + each[1] + each[2] + each[3];
}

template <int kDigits, typename Sample>
HALVIK_SSSE3 Walk WalkQuads(const char* text, SampleBits bits, std::int64_t count, Sample* samples, std::int32_t keep) {
    // The loads of a group cover its digits, so staying within the text
    // and its NUL keeps the group within the count.
    static_assert(Ssse3Reach(kDigits) >= 4 * kDigits);
    const std::int64_t last_start = count * kDigits + 1 - Ssse3Reach(kDigits);
    const __m128i mask = _mm_set1_epi32(static_cast<int>(bits.mask));
    const __m128i sign = _mm_set1_epi32(static_cast<int>(bits.sign));
    __m128i total = _mm_setzero_si128();
    std::int64_t j = 0;
    for (; j * kDigits <= last_start; j += 4) {
        __m128i raw;
        if (!ReadQuad<kDigits>(text + j * kDigits, &raw)) break;
        const __m128i values = Extend(raw, mask, sign);
        total = _mm_add_epi32(total, values);
        if (j < keep) StoreQuad(values, samples + j, keep - j);
    }
    return {j, LaneSum(total)};
}

// Four-digit samples stored as int16_t (widths 16 to 19): each stores the
// 16-bit number its digits spell, as it is, and only the low 16 bits of the
// sum count, so they are built and summed in 16-bit lanes, eight a step.
HALVIK_SSSE3 bool ReadFourDigitOct16(const char* text, __m128i* values) {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    const __m128i low = Nibbles(Load(text), &first);
    const __m128i high = Nibbles(Load(text + 16), &second);
    if ((first & second) != 0xFFFFu) return false;
    // Bytes of two digits each, then each sample's two bytes swapped into
    // little-endian order.
    const __m128i bytes = _mm_packus_epi16(_mm_maddubs_epi16(low, _mm_set1_epi16(0x0110)),
                                           _mm_maddubs_epi16(high, _mm_set1_epi16(0x0110)));
    *values = _mm_shuffle_epi8(bytes, Load(&kSwapPairs));
    return true;
}

HALVIK_SSSE3 Walk WalkFourDigitOcts16(const char* text, std::int64_t count, std::int16_t* samples, std::int32_t keep) {
    const std::int64_t last_start = count * 4 + 1 - 32;
    __m128i total = _mm_setzero_si128();
    std::int64_t j = 0;
    for (; j * 4 <= last_start; j += 8) {
        __m128i values;
        if (!ReadFourDigitOct16(text + j * 4, &values)) break;
        total = _mm_add_epi16(total, values);
        if (j >= keep) continue;
        if (keep - j >= 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + j), values);
        } else {
            std::int16_t lanes[8];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), values);
            std::memcpy(samples + j, lanes, static_cast<std::size_t>(keep - j) * sizeof *samples);
        }
    }
    return {j, LaneSum(_mm_madd_epi16(total, _mm_set1_epi16(1)))};
}

template <typename Sample>
HALVIK_SSSE3 Walk Ssse3ByDigits(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count,
                                Sample* samples, std::int32_t keep) {
    // Branch left uncovered: the caller passes 1 to kWideDigitsMost.
    switch (digits) {  // GCOVR_EXCL_BR_LINE
        case 1:
            return WalkQuads<1>(text, bits, count, samples, keep);
        case 2:
            return WalkQuads<2>(text, bits, count, samples, keep);
        case 3:
            return WalkQuads<3>(text, bits, count, samples, keep);
        case 4:
            if constexpr (std::is_same_v<Sample, std::int16_t>) return WalkFourDigitOcts16(text, count, samples, keep);
            return WalkQuads<4>(text, bits, count, samples, keep);
        case 5:
            return WalkQuads<5>(text, bits, count, samples, keep);
        case 6:
            return WalkQuads<6>(text, bits, count, samples, keep);
        case 7:
            return WalkQuads<7>(text, bits, count, samples, keep);
        case 8:
            return WalkQuads<8>(text, bits, count, samples, keep);
    }
    return {};  // GCOVR_EXCL_LINE: likewise
}

// ---- AVX2: eight samples a step, each 128-bit half as one SSSE3 load.

HALVIK_AVX2 __m256i Table(const Bytes16& table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

HALVIK_AVX2 __m256i LoadHalves(const char* low, const char* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

HALVIK_AVX2 __m256i Nibbles(__m256i x, std::uint32_t* valid) {
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), low4);
    const __m256i value = _mm256_add_epi8(_mm256_and_si256(x, low4), _mm256_shuffle_epi8(Table(kLetterAdd), high));
    *valid = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(Table(kDigitChars), value), x)));
    return value;
}

HALVIK_AVX2 __m256i Combine(__m256i digits) {
    const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x0110));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010100));
}

HALVIK_AVX2 __m256i Join(__m256i halves) {
    return _mm256_or_si256(_mm256_slli_epi64(halves, 16), _mm256_srli_epi64(halves, 32));
}

// Two loads' samples, one load in each half.
template <int kDigits>
HALVIK_AVX2 bool ReadHalves(__m256i x, __m256i* lanes) {
    static constexpr Bytes16 kIndex = GatherIndex(kDigits);
    constexpr std::uint32_t kUsed = UsedBytes(kDigits) | UsedBytes(kDigits) << 16;
    std::uint32_t valid = 0;
    const __m256i nibbles = Nibbles(x, &valid);
    if ((valid & kUsed) != kUsed) return false;
    const __m256i combined = Combine(_mm256_shuffle_epi8(nibbles, Table(kIndex)));
    *lanes = kDigits <= 4 ? combined : Join(combined);
    return true;
}

// Eight samples from `text` on, in 32-bit lanes.
template <int kDigits>
HALVIK_AVX2 bool ReadOct(const char* text, __m256i* values) {
    if constexpr (kDigits == 4) {
        return ReadHalves<4>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)), values);
    } else if constexpr (kDigits < 4) {
        return ReadHalves<kDigits>(LoadHalves(text, text + 4 * kDigits), values);
    } else {
        // Samples 0, 1 | 4, 5 and 2, 3 | 6, 7, in order once interleaved.
        __m256i first;
        __m256i second;
        if (!ReadHalves<kDigits>(LoadHalves(text, text + 4 * kDigits), &first) ||
            !ReadHalves<kDigits>(LoadHalves(text + 2 * kDigits, text + 6 * kDigits), &second)) {
            return false;
        }
        *values = _mm256_unpacklo_epi64(_mm256_shuffle_epi32(first, 0x88), _mm256_shuffle_epi32(second, 0x88));
        return true;
    }
}

HALVIK_AVX2 __m256i Extend(__m256i raw, __m256i mask, __m256i sign) {
    return _mm256_sub_epi32(_mm256_xor_si256(_mm256_and_si256(raw, mask), sign), sign);
}

HALVIK_AVX2 void StoreOct(__m256i values, std::int32_t* at, std::int64_t room) {
    if (room >= 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), values);
        return;
    }
    std::int32_t lanes[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), values);
    std::memcpy(at, lanes, static_cast<std::size_t>(room) * sizeof *at);
}

HALVIK_AVX2 void StoreOct(__m256i values, std::int16_t* at, std::int64_t room) {
    // Each half's four low halves into its low 8 bytes, then the two
    // halves' low 8 bytes side by side.
    const __m128i low =
        _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_shuffle_epi8(values, Table(kLow16)), 0x08));
    if (room >= 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), low);
        return;
    }
    std::int16_t lanes[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), low);
    std::memcpy(at, lanes, static_cast<std::size_t>(room) * sizeof *at);
}

HALVIK_AVX2 std::uint32_t LaneSum(__m256i lanes) {
    std::uint32_t each[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(each), lanes);
    std::uint32_t sum = 0;
    for (const std::uint32_t lane : each) sum += lane;
    return sum;
}

template <int kDigits, typename Sample>
HALVIK_AVX2 Walk WalkOcts(const char* text, SampleBits bits, std::int64_t count, Sample* samples, std::int32_t keep) {
    static_assert(Avx2Reach(kDigits) >= 8 * kDigits);
    const std::int64_t last_start = count * kDigits + 1 - Avx2Reach(kDigits);
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(bits.mask));
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(bits.sign));
    __m256i total = _mm256_setzero_si256();
    std::int64_t j = 0;
    for (; j * kDigits <= last_start; j += 8) {
        __m256i raw;
        if (!ReadOct<kDigits>(text + j * kDigits, &raw)) break;
        const __m256i values = Extend(raw, mask, sign);
        total = _mm256_add_epi32(total, values);
        if (j < keep) StoreOct(values, samples + j, keep - j);
    }
    return {j, LaneSum(total)};
}

// As WalkFourDigitOcts16, sixteen samples a step.
HALVIK_AVX2 bool ReadFourDigitSixteen16(const char* text, __m256i* values) {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    const __m256i low = Nibbles(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)), &first);
    const __m256i high = Nibbles(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32)), &second);
    if ((first & second) != 0xFFFFFFFFu) return false;
    // Per half: samples 0-3 and 8-11 of the step, then 4-7 and 12-15.
    const __m256i bytes = _mm256_packus_epi16(_mm256_maddubs_epi16(low, _mm256_set1_epi16(0x0110)),
                                              _mm256_maddubs_epi16(high, _mm256_set1_epi16(0x0110)));
    *values = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, Table(kSwapPairs)), 0xD8);
    return true;
}

HALVIK_AVX2 Walk WalkFourDigitSixteens16(const char* text, std::int64_t count, std::int16_t* samples,
                                         std::int32_t keep) {
    const std::int64_t last_start = count * 4 + 1 - 64;
    __m256i total = _mm256_setzero_si256();
    std::int64_t j = 0;
    for (; j * 4 <= last_start; j += 16) {
        __m256i values;
        if (!ReadFourDigitSixteen16(text + j * 4, &values)) break;
        total = _mm256_add_epi16(total, values);
        if (j >= keep) continue;
        if (keep - j >= 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + j), values);
        } else {
            std::int16_t lanes[16];
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), values);
            std::memcpy(samples + j, lanes, static_cast<std::size_t>(keep - j) * sizeof *samples);
        }
    }
    return {j, LaneSum(_mm256_madd_epi16(total, _mm256_set1_epi16(1)))};
}

template <typename Sample>
HALVIK_AVX2 Walk Avx2ByDigits(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count,
                              Sample* samples, std::int32_t keep) {
    // Branch left uncovered: the caller passes 1 to kWideDigitsMost.
    switch (digits) {  // GCOVR_EXCL_BR_LINE
        case 1:
            return WalkOcts<1>(text, bits, count, samples, keep);
        case 2:
            return WalkOcts<2>(text, bits, count, samples, keep);
        case 3:
            return WalkOcts<3>(text, bits, count, samples, keep);
        case 4:
            if constexpr (std::is_same_v<Sample, std::int16_t>) {
                return WalkFourDigitSixteens16(text, count, samples, keep);
            }
            return WalkOcts<4>(text, bits, count, samples, keep);
        case 5:
            return WalkOcts<5>(text, bits, count, samples, keep);
        case 6:
            return WalkOcts<6>(text, bits, count, samples, keep);
        case 7:
            return WalkOcts<7>(text, bits, count, samples, keep);
        case 8:
            return WalkOcts<8>(text, bits, count, samples, keep);
    }
    return {};  // GCOVR_EXCL_LINE: likewise
}

}  // namespace

bool ProcessorHasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}

bool ProcessorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

Walk WalkSsse3(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count, std::int16_t* samples,
               std::int32_t keep) {
    return Ssse3ByDigits(text, digits, bits, count, samples, keep);
}

Walk WalkSsse3(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count, std::int32_t* samples,
               std::int32_t keep) {
    return Ssse3ByDigits(text, digits, bits, count, samples, keep);
}

Walk WalkAvx2(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count, std::int16_t* samples,
              std::int32_t keep) {
    return Avx2ByDigits(text, digits, bits, count, samples, keep);
}

Walk WalkAvx2(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count, std::int32_t* samples,
              std::int32_t keep) {
    return Avx2ByDigits(text, digits, bits, count, samples, keep);
}

}  // namespace halvik::commands

#endif
