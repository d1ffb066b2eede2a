// Decoding of a block's compacted sample text, alone: widths, signs,
// capacities, the checksum and the length check.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/block_decoder.h"
#include "core/allocator.h"
#include "halvik.h"

namespace {

using halvik::commands::BlockHeader;
using halvik::commands::DecodeBlock;

constexpr std::int16_t kUntouched = 0x5A5A;
constexpr std::int32_t kArraySize = 12;

struct BlockCase {
    const char* label;
    const char* text;
    BlockHeader header;
    std::int32_t capacity;
    std::int32_t result;
    std::vector<std::int16_t> stored;
};

TEST(BlockDecoder, DecodesByWidthCapacityAndChecksum) {
    const BlockCase cases[] = {
        {"worked example", "800FFF005", {3, 12, 0xF804}, 3, RC_OK, {-2048, -1, 5}},
        {"cut to the capacity", "800FFF005", {3, 12, 0xF804}, 2, RC_OK, {-2048, -1}},
        {"nothing stored, still checked", "800FFF005", {3, 12, 0xF804}, 0, RC_OK, {}},
        {"negative capacity", "800FFF005", {3, 12, 0xF804}, -1, RC_OK, {}},
        {"cut samples still summed", "800FFF005", {3, 12, 0xF805}, 1, RC_CHECKSUM_MISMATCH, {-2048}},
        {"checksum off by one", "800FFF005", {3, 12, 0xF805}, 3, RC_CHECKSUM_MISMATCH, {-2048, -1, 5}},
        {"checksum above 16 bits", "800FFF005", {3, 12, 0x1F804}, 3, RC_CHECKSUM_MISMATCH, {-2048, -1, 5}},
        {"one digit short", "800FFF05", {3, 12, 0xF804}, 3, RC_SAMPLE_COUNT_MISMATCH, {}},
        {"one digit over", "800FFF0050", {3, 12, 0xF804}, 3, RC_SAMPLE_COUNT_MISMATCH, {}},
        {"lower-case digit", "800fff005", {3, 12, 0xF804}, 3, RC_BAD_SAMPLE_DATA, {-2048}},
        {"bad last sample", "800FFF00G", {3, 12, 0}, 3, RC_BAD_SAMPLE_DATA, {-2048, -1}},
        {"bad sample beyond the capacity", "800FFF00G", {3, 12, 0}, 1, RC_BAD_SAMPLE_DATA, {-2048}},
        {"16 bits", "8000FFFF", {2, 16, 0x7FFF}, 3, RC_OK, {-32768, -1}},
        // Four-digit samples are read eight at a time: a bad digit among
        // them stops there, with the samples before it stored.
        {"bad digit among eight 16-bit samples",
         "000100020G030004000500060007000800090010",
         {10, 16, 0x2D},
         10,
         RC_BAD_SAMPLE_DATA,
         {1, 2}},
        // '@' is the byte just below 'A': as 9 it would make the checksum.
        {"'@' among eight 16-bit samples",
         "@0000000000000000000000000000000",
         {8, 16, 0x9000},
         8,
         RC_BAD_SAMPLE_DATA,
         {}},
        {"32 bits keep the low half", "80000000FFFFFFFF", {2, 32, 0xFFFF}, 3, RC_OK, {0, -1}},
        {"32-bit sum wraps", "7FFFFFFF7FFFFFFF", {2, 32, 0xFFFE}, 3, RC_OK, {-1, -1}},
        {"10 bits never negative", "FF80", {2, 10, 0x17F}, 3, RC_OK, {255, 128}},
        {"4 bits", "F87", {3, 4, 0xFFFE}, 3, RC_OK, {-1, -8, 7}},
        {"24 bits stored low, summed whole", "800000", {1, 24, 0}, 3, RC_OK, {0}},
        {"24 bits positive", "7FFFFF", {1, 24, 0xFFFF}, 3, RC_OK, {-1}},
        {"28 bits negative", "8000001", {1, 28, 1}, 3, RC_OK, {1}},
        {"36 bits read 8 of 9 digits", "123456789FFFFFFFFx", {2, 36, 0x5677}, 3, RC_OK, {0x5678, -1}},
        {"40 bits", "00000012ab", {1, 40, 0x12}, 3, RC_OK, {0x12}},
        {"3 bits: no digits, zeros", "", {5, 3, 0}, 10, RC_OK, {0, 0, 0, 0, 0}},
        {"3 bits cut", "", {5, 3, 0}, 3, RC_OK, {0, 0, 0}},
        {"zeros against a checksum", "", {5, 1, 1}, 2, RC_CHECKSUM_MISMATCH, {0, 0}},
        {"no digits but text", "0", {5, 2, 0}, 3, RC_SAMPLE_COUNT_MISMATCH, {}},
        {"width 0", "", {4, 0, 0}, 10, RC_OK, {0, 0, 0, 0}},
        {"billions of empty samples", "", {2000000000, 0, 0}, 4, RC_OK, {0, 0, 0, 0}},
        {"billions, checksum off", "", {INT32_MAX, 3, 7}, 2, RC_CHECKSUM_MISMATCH, {0, 0}},
        {"negative width", "", {1, -8, 0}, 3, RC_SAMPLE_COUNT_MISMATCH, {}},
        {"no samples", "", {0, 12, 0}, 3, RC_OK, {}},
        {"no samples, checksum set", "", {0, 12, 1}, 3, RC_CHECKSUM_MISMATCH, {}},
        {"negative sample count", "", {-1, 12, 0}, 3, RC_SAMPLE_COUNT_MISMATCH, {}},
        // 1073741826 x 4 is 8 modulo 2^32: only a wide product tells them apart.
        {"count x digits wraps in 32 bits", "8000FFFF", {1073741826, 16, 0x7FFF}, 3, RC_SAMPLE_COUNT_MISMATCH, {}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::int16_t> array(kArraySize, kUntouched);
        std::int32_t stored = -5;
        const std::uint64_t allocations = halvik::mem::RequestCount();
        EXPECT_EQ(DecodeBlock(c.text, c.header, array.data(), c.capacity, &stored), c.result);
        EXPECT_EQ(halvik::mem::RequestCount(), allocations);
        ASSERT_EQ(stored, static_cast<std::int32_t>(c.stored.size()));
        std::vector<std::int16_t> expected = c.stored;
        expected.resize(kArraySize, kUntouched);
        EXPECT_EQ(array, expected);
    }
}

TEST(BlockDecoder, MissingArrayWithoutCapacity) {
    std::int16_t* const nullptr16 = nullptr;
    for (const std::int32_t capacity : {0, -1, INT32_MIN}) {
        std::int32_t stored = -5;
        EXPECT_EQ(DecodeBlock("800FFF005", {3, 12, 0xF804}, nullptr16, capacity, &stored), RC_OK);
        EXPECT_EQ(stored, 0);
        EXPECT_EQ(DecodeBlock("", {100, 2, 0}, nullptr16, capacity, &stored), RC_OK);
        EXPECT_EQ(stored, 0);
    }
}

}  // namespace

namespace {

// Plain one-sample-at-a-time reading, to hold the decoder's wide paths for
// four-digit samples to.
std::int16_t ReferenceSample(const std::string& text, std::size_t at, std::int32_t width) {
    std::uint32_t raw = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = text[at + i];
        raw = raw * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    if (width == 16 && raw >= 0x8000u) raw |= 0xFFFF0000u;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
}

std::string FourDigitText(std::int32_t count, std::uint32_t seed) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::int32_t i = 0; i < count * 4; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += kDigits[(seed >> 16) & 0xF];
    }
    return text;
}

TEST(BlockDecoder, LongFourDigitBlocksMatchSampleBySampleReading) {
    constexpr std::int32_t kCount = 37;  // not a multiple of the wide steps
    for (std::int32_t width : {16, 17, 19}) {
        const std::string text = FourDigitText(kCount, static_cast<std::uint32_t>(width));
        std::uint32_t sum = 0;
        for (std::int32_t j = 0; j < kCount; ++j) {
            sum += static_cast<std::uint16_t>(ReferenceSample(text, 4 * j, width));
        }
        for (std::int32_t capacity : {kCount, 20, 9, 1}) {
            std::vector<std::int16_t> samples(kCount + 1, kUntouched);
            std::int32_t stored = -1;
            ASSERT_EQ(DecodeBlock(text.c_str(), {kCount, width, std::int32_t(sum & 0xFFFF)}, samples.data(), capacity,
                                  &stored),
                      RC_OK)
                << width << " " << capacity;
            ASSERT_EQ(stored, capacity);
            for (std::int32_t j = 0; j < capacity; ++j) {
                ASSERT_EQ(samples[j], ReferenceSample(text, 4 * j, width)) << j;
            }
            EXPECT_EQ(samples[capacity], kUntouched);
        }
    }
}

TEST(BlockDecoder, BadDigitAnywhereInALongBlockStopsThere) {
    constexpr std::int32_t kCount = 37;
    const std::string good = FourDigitText(kCount, 7);
    for (std::int32_t bad = 0; bad < kCount * 4; ++bad) {
        std::string text = good;
        text[bad] = 'a';
        const std::int32_t sample = bad / 4;
        for (std::int32_t capacity : {kCount, 10}) {
            std::vector<std::int16_t> samples(kCount + 1, kUntouched);
            std::int32_t stored = -1;
            ASSERT_EQ(DecodeBlock(text.c_str(), {kCount, 16, 0}, samples.data(), capacity, &stored), RC_BAD_SAMPLE_DATA)
                << bad;
            ASSERT_EQ(stored, std::min(sample, capacity)) << bad;
            for (std::int32_t j = 0; j < stored; ++j) {
                ASSERT_EQ(samples[j], ReferenceSample(good, 4 * j, 16)) << bad << " " << j;
            }
            EXPECT_EQ(samples[stored], kUntouched) << bad;
        }
    }
}

}  // namespace
