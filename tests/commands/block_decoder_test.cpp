// Decoding of a block's compacted sample text, alone: widths, signs,
// capacities, the checksum and the length check.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "commands/block_decoder.h"
#include "halvik.h"
#include "transport/allocator.h"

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
        {"cut samples still summed", "800FFF005", {3, 12, 0xF805}, 1, RC_CHECKSUM_MISMATCH,
         {-2048}},
        {"checksum off by one", "800FFF005", {3, 12, 0xF805}, 3, RC_CHECKSUM_MISMATCH,
         {-2048, -1, 5}},
        {"checksum above 16 bits", "800FFF005", {3, 12, 0x1F804}, 3, RC_CHECKSUM_MISMATCH,
         {-2048, -1, 5}},
        {"one digit short", "800FFF05", {3, 12, 0xF804}, 3, RC_SAMPLE_COUNT_MISMATCH, {}},
        {"one digit over", "800FFF0050", {3, 12, 0xF804}, 3, RC_SAMPLE_COUNT_MISMATCH, {}},
        {"lower-case digit", "800fff005", {3, 12, 0xF804}, 3, RC_BAD_SAMPLE_DATA, {-2048}},
        {"bad last sample", "800FFF00G", {3, 12, 0}, 3, RC_BAD_SAMPLE_DATA, {-2048, -1}},
        {"bad sample beyond the capacity", "800FFF00G", {3, 12, 0}, 1, RC_BAD_SAMPLE_DATA,
         {-2048}},
        {"16 bits", "8000FFFF", {2, 16, 0x7FFF}, 3, RC_OK, {-32768, -1}},
        {"32 bits keep the low half", "80000000FFFFFFFF", {2, 32, 0xFFFF}, 3, RC_OK, {0, -1}},
        {"32-bit sum wraps", "7FFFFFFF7FFFFFFF", {2, 32, 0xFFFE}, 3, RC_OK, {-1, -1}},
        {"10 bits never negative", "FF80", {2, 10, 0x17F}, 3, RC_OK, {255, 128}},
        {"4 bits", "F87", {3, 4, 0xFFFE}, 3, RC_OK, {-1, -8, 7}},
        {"24 bits stored low, summed whole", "800000", {1, 24, 0}, 3, RC_OK, {0}},
        {"24 bits positive", "7FFFFF", {1, 24, 0xFFFF}, 3, RC_OK, {-1}},
        {"28 bits negative", "8000001", {1, 28, 1}, 3, RC_OK, {1}},
        {"36 bits read 8 of 9 digits", "123456789FFFFFFFFx", {2, 36, 0x5677}, 3, RC_OK,
         {0x5678, -1}},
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
        {"count x digits wraps in 32 bits", "8000FFFF", {1073741826, 16, 0x7FFF}, 3,
         RC_SAMPLE_COUNT_MISMATCH, {}},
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
    for (const std::int32_t capacity : {0, -1, INT32_MIN}) {
        std::int32_t stored = -5;
        EXPECT_EQ(DecodeBlock("800FFF005", {3, 12, 0xF804}, nullptr, capacity, &stored), RC_OK);
        EXPECT_EQ(stored, 0);
        EXPECT_EQ(DecodeBlock("", {100, 2, 0}, nullptr, capacity, &stored), RC_OK);
        EXPECT_EQ(stored, 0);
    }
}

}  // namespace
