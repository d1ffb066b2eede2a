// Decoding of a block's compacted sample text, alone: widths, signs,
// capacities, the checksum and the length check.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "commands/block_decoder.h"
#include "commands/block_vectors.h"
#include "core/allocator.h"
#include "halvik.h"

namespace {

using halvik::commands::BlockHeader;
using halvik::commands::DecodeBlock;
using halvik::commands::DecodePath;

// Holds DecodeBlock and each decoding path this processor can run to the same answers. A table of
// worked blocks comes first, then long four-digit blocks, then sweeps and random blocks compared
// with a slow reference reading, their texts ending right before an unreadable page. Tests that
// loop over Decoders() call through Decode, so one body serves every path. Arrays start out filled
// with kUntouched, so a write past the stored samples shows. Random texts come from fixed seeds,
// so a failure comes back on the next run.
constexpr std::int16_t kUntouched = 0x5A5A;
// Must stay above the largest capacity in the case table, which is 10: a decoder may fill the
// array up to its capacity, and marked elements have to remain behind that.
constexpr std::int32_t kArraySize = 12;

// DecodeBlock as the library calls it, then each of its paths that this
// processor runs.
struct Decoder {
    const char* name;
    // True for the entry that goes through DecodeBlock itself; its path is then ignored.
    bool widest;
    DecodePath path;
};

// The first entry's kScalar only fills the field. A path the processor cannot run is left out, so
// on such a machine the tests pass without having covered it; the fixture below records which ones
// ran.
std::vector<Decoder> Decoders() {
    std::vector<Decoder> decoders{{"DecodeBlock", true, DecodePath::kScalar}};
    const Decoder paths[] = {{"scalar", false, DecodePath::kScalar},
                             {"SSSE3", false, DecodePath::kSsse3},
                             {"AVX2", false, DecodePath::kAvx2}};
    for (const Decoder& d : paths) {
        if (halvik::commands::CanDecodeWith(d.path)) decoders.push_back(d);
    }
    return decoders;
}

// Sample is int16_t or int32_t and selects the matching decode for the array given.
template <typename Sample>
std::int32_t Decode(const Decoder& decoder, const char* text, const BlockHeader& header, Sample* samples,
                    std::int32_t capacity, std::int32_t* stored) {
    return decoder.widest ? DecodeBlock(text, header, samples, capacity, stored)
                          : halvik::commands::DecodeBlockWith(decoder.path, text, header, samples, capacity, stored);
}

// The header is written as samples, width, checksum. The size of `stored` is also the count the
// decoder must report, so a case that fails early lists just the samples before the failure, cut
// to the capacity.
struct BlockCase {
    const char* label;
    const char* text;
    BlockHeader header;
    std::int32_t capacity;
    std::int32_t result;
    std::vector<std::int16_t> stored;
};

// In the worked example 12 bits make three digits a sample: 800 is -2048, FFF is -1 and 005 is 5.
// They add up to -2044, which is 0xF804 in 16 bits. Samples past the capacity are still read and
// summed, so a small capacity does not hide a bad digit or a wrong checksum. In the 36-bit case
// the sum takes the first eight of nine digits: 0x12345678 and 0xFFFFFFFF give 0x5677 in the low
// 16 bits, and the x in ninth place goes unread.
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
    for (const Decoder& decoder : Decoders()) {
        SCOPED_TRACE(decoder.name);
        for (const BlockCase& c : cases) {
            SCOPED_TRACE(c.label);
            std::vector<std::int16_t> array(kArraySize, kUntouched);
            // No decode can report -5, so a decoder that forgets to write the count is caught.
            std::int32_t stored = -5;
            // Read after the array has been made and right before the decode, so the comparison
            // below covers the decode alone: it must ask the library's allocator for nothing, on
            // failures too.
            const std::uint64_t allocations = halvik::mem::RequestCount();
            EXPECT_EQ(Decode(decoder, c.text, c.header, array.data(), c.capacity, &stored), c.result);
            EXPECT_EQ(halvik::mem::RequestCount(), allocations);
            ASSERT_EQ(stored, static_cast<std::int32_t>(c.stored.size()));
            std::vector<std::int16_t> expected = c.stored;
            // Padding the expected samples with the mark lets one comparison check both what was
            // stored and that nothing behind it was written.
            expected.resize(kArraySize, kUntouched);
            EXPECT_EQ(array, expected);
        }
    }
}

TEST(BlockDecoder, MissingArrayWithoutCapacity) {
    // The typed pointer lets the sample type be deduced; a bare nullptr would not.
    std::int16_t* const nullptr16 = nullptr;
    // INT32_MIN is the negative value that cannot be negated in 32 bits.
    for (const std::int32_t capacity : {0, -1, INT32_MIN}) {
        std::int32_t stored = -5;
        EXPECT_EQ(DecodeBlock("800FFF005", {3, 12, 0xF804}, nullptr16, capacity, &stored), RC_OK);
        EXPECT_EQ(stored, 0);
        // Width 2 gives no digits, so the samples are zeros filled in without reading text. That
        // route must leave the null array alone as well.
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
        // Relies on the text holding only 0-9 and A-F, as FourDigitText makes it; another
        // character would give a wrong value, not an error.
        raw = raw * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    if (width == 16 && raw >= 0x8000u) raw |= 0xFFFF0000u;
    // Only the low 16 bits are kept, so 8000 comes out as -32768 at widths 16, 17 and 19 alike.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
}

// The same count and seed give the same text, since the unsigned arithmetic wraps modulo 2^32 on
// every platform.
std::string FourDigitText(std::int32_t count, std::uint32_t seed) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::int32_t i = 0; i < count * 4; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The digit comes from bits 16 to 19, because the lowest bits of such a generator repeat
        // after a few steps.
        text += kDigits[(seed >> 16) & 0xF];
    }
    return text;
}

TEST(BlockDecoder, LongFourDigitBlocksMatchSampleBySampleReading) {
    constexpr std::int32_t kCount = 37;  // not a multiple of the wide steps
    for (const Decoder& decoder : Decoders()) {
        SCOPED_TRACE(decoder.name);
        // All three widths divide down to four digits, but only at 16 does the top digit reach the
        // sign bit.
        for (std::int32_t width : {16, 17, 19}) {
            const std::string text = FourDigitText(kCount, static_cast<std::uint32_t>(width));
            std::uint32_t sum = 0;
            for (std::int32_t j = 0; j < kCount; ++j) {
                // Adding the low 16 bits is enough: sign extension changes only higher bits, which
                // the 16-bit checksum drops.
                sum += static_cast<std::uint16_t>(ReferenceSample(text, 4 * j, width));
            }
            // The checksum covers all 37 samples at each capacity, so RC_OK at capacity 1 shows
            // that the samples not stored were summed too.
            for (std::int32_t capacity : {kCount, 20, 9, 1}) {
                // One element more than the block has, so samples[capacity] exists even at full
                // capacity.
                std::vector<std::int16_t> samples(kCount + 1, kUntouched);
                std::int32_t stored = -1;
                // The sum is cut to 16 bits because the header's checksum is compared whole;
                // higher bits would make it a mismatch.
                ASSERT_EQ(Decode(decoder, text.c_str(), {kCount, width, std::int32_t(sum & 0xFFFF)}, samples.data(),
                                 capacity, &stored),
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
}

TEST(BlockDecoder, BadDigitAnywhereInALongBlockStopsThere) {
    constexpr std::int32_t kCount = 37;
    const std::string good = FourDigitText(kCount, 7);
    for (const Decoder& decoder : Decoders()) {
        SCOPED_TRACE(decoder.name);
        // Visits all 148 digits, so the bad one falls at each place within a wide step and also in
        // the samples left over after the last one.
        for (std::int32_t bad = 0; bad < kCount * 4; ++bad) {
            std::string text = good;
            text[bad] = 'a';
            // Digit 42 belongs to sample 10, so ten samples come before it. With digit 100, in
            // sample 25, a capacity of 10 still limits the stored count to 10.
            const std::int32_t sample = bad / 4;
            for (std::int32_t capacity : {kCount, 10}) {
                std::vector<std::int16_t> samples(kCount + 1, kUntouched);
                std::int32_t stored = -1;
                // The checksum of 0 plays no part: a bad digit is reported before any checksum is
                // compared.
                ASSERT_EQ(Decode(decoder, text.c_str(), {kCount, 16, 0}, samples.data(), capacity, &stored),
                          RC_BAD_SAMPLE_DATA)
                    << bad;
                ASSERT_EQ(stored, std::min(sample, capacity)) << bad;
                for (std::int32_t j = 0; j < stored; ++j) {
                    // Compared with the good text, which is the same up to the bad digit.
                    ASSERT_EQ(samples[j], ReferenceSample(good, 4 * j, 16)) << bad << " " << j;
                }
                EXPECT_EQ(samples[stored], kUntouched) << bad;
            }
        }
    }
}

}  // namespace

namespace {

// Every path against a plain reading of the rules in block_decoder.h, over
// random and edge blocks of every width, each text placed so that its NUL
// is the last byte before a page that cannot be read: a path that read
// one byte too far would crash.

// Pages that can be written, then one that cannot be touched.
class GuardedPages {
public:
    // Maps one page more than asked for and takes all access from the last. If either step fails
    // base_ is null, so Ok() must be asked before Place.
    explicit GuardedPages(std::size_t pages) {
#if defined(_WIN32)
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        page_ = info.dwPageSize;
        size_ = (pages + 1) * page_;
        base_ = static_cast<char*>(::VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        // VirtualProtect fails when it has nowhere to write the old protection, so `was` is passed
        // although nothing reads it.
        DWORD was = 0;
        if (base_ != nullptr && !::VirtualProtect(base_ + pages * page_, page_, PAGE_NOACCESS, &was)) base_ = nullptr;
#else
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        size_ = (pages + 1) * page_;
        void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
        if (base_ != nullptr && ::mprotect(base_ + pages * page_, page_, PROT_NONE) != 0) base_ = nullptr;
#endif
    }
    ~GuardedPages() {
#if defined(_WIN32)
        // MEM_RELEASE requires a size of 0 and frees the whole reservation, whereas munmap below
        // needs the full length, guard page included.
        if (base_ != nullptr) ::VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_ != nullptr) ::munmap(base_, size_);
#endif
    }
    // A copy would release the same pages a second time.
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    bool Ok() const { return base_ != nullptr; }
    // `text` and its NUL, ending where the guard page begins.
    const char* Place(const std::string& text) {
        // With 4096-byte pages and two of them writable, a text of 9 characters starts at offset
        // 8182, its NUL is at 8191 and the guard page begins at 8192. The text and its NUL must
        // fit into the writable pages, which is not checked here. The next call overwrites the
        // text, so a returned pointer is good only until then.
        char* at = base_ + size_ - page_ - text.size() - 1;
        std::memcpy(at, text.c_str(), text.size() + 1);
        return at;
    }

private:
    char* base_ = nullptr;
    std::size_t page_ = 0;
    std::size_t size_ = 0;
};

// What one decode did, in a form that can be compared whole; Reference and DecodeInto both return
// it.
struct Outcome {
    std::int32_t result = 0;
    std::int32_t stored = 0;
    // 64-bit elements hold the values of int16_t and int32_t arrays alike, so one type serves
    // both.
    std::vector<std::int64_t> array;  // the whole array, untouched elements included

    bool operator==(const Outcome&) const = default;
};

// GoogleTest prints both sides of a failed comparison with this. It is found by argument-dependent
// lookup, so it has to stay in the namespace of Outcome.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "result " << o.result << ", stored " << o.stored << ", array";
    for (const std::int64_t value : o.array) out << ' ' << value;
    return out;
}

// The array a decode is given: `capacity` elements and two more, all marked.
constexpr std::int32_t kSpare = 2;

// A negative capacity counts as 0, which leaves the two spare elements, and both must stay marked.
std::size_t ArrayLength(std::int32_t capacity) { return static_cast<std::size_t>(std::max(capacity, 0) + kSpare); }

// Does not check the text's length; Reference compares that first. After a false return *value
// holds only the digits before the bad one and is not to be used.
bool ReadHex(const std::string& text, std::size_t from, std::int32_t digits, std::uint32_t* value) {
    *value = 0;
    for (std::int32_t i = 0; i < digits; ++i) {
        const char c = text[from + static_cast<std::size_t>(i)];
        const bool digit = c >= '0' && c <= '9';
        if (!digit && !(c >= 'A' && c <= 'F')) return false;
        *value = *value << 4 | static_cast<std::uint32_t>(digit ? c - '0' : c - 'A' + 10);
    }
    return true;
}

// The rules, one sample at a time.
template <typename Sample>
Outcome Reference(const std::string& text, const BlockHeader& header, std::int32_t capacity) {
    // Goes through the checks in the order the result depends on: the length first, then each
    // digit, and the checksum last. A text with both a bad digit and a wrong checksum therefore
    // reports the digit.
    Outcome o{RC_OK, 0, std::vector<std::int64_t>(ArrayLength(capacity), kUntouched)};
    const std::int32_t digits = header.width / 4;
    const std::int64_t count = header.samples;
    // The length is taken up to the first NUL, as a decoder given a plain pointer sees it. The
    // product is 64 bits wide, so a huge count cannot wrap round to the text's real length.
    if (count * digits < 0 || static_cast<std::size_t>(count * digits) != std::strlen(text.c_str())) {
        o.result = RC_SAMPLE_COUNT_MISMATCH;
        return o;
    }
    // The number of samples that may be stored; a negative count or capacity gives 0.
    const std::int64_t keep = std::min<std::int64_t>(std::max<std::int64_t>(count, 0), std::max(capacity, 0));
    std::uint32_t sum = 0;
    for (std::int64_t j = 0; j < count && digits > 0; ++j) {
        const std::size_t first = static_cast<std::size_t>(j * digits);
        std::uint32_t raw = 0;
        std::uint32_t low = 0;
        // Beyond eight digits an int32_t array stores the last eight digits, while the sum takes
        // the first eight. For 123456789 the sum gets 0x12345678 and the element 0x23456789; an
        // int16_t element gets 0x5678. It follows that a bad ninth digit fails only the int32_t
        // decode.
        const bool wide = sizeof(Sample) == 4 && digits > 8;
        if (!ReadHex(text, first, std::min(digits, 8), &raw) ||
            (wide && !ReadHex(text, first + static_cast<std::size_t>(digits - 8), 8, &low))) {
            o.result = RC_BAD_SAMPLE_DATA;
            o.stored = static_cast<std::int32_t>(std::min(j, keep));
            return o;
        }
        std::int64_t value = raw;
        if (header.width < 32) {
            value &= (std::int64_t{1} << header.width) - 1;
            // At width 12 the digits 800 have bit 11 set, so 2048 - 4096 gives -2048. At width 10
            // two digits reach at most 255, below the sign bit 9, so no sample is negative. From
            // width 32 on the eight digits are taken as they are, since the sum wraps at 32 bits
            // anyway.
            if (value >> (header.width - 1) != 0) value -= std::int64_t{1} << header.width;
        }
        // Comes before the capacity test, so samples that are not stored still count towards the
        // checksum.
        sum += static_cast<std::uint32_t>(value);
        if (j < keep) {
            o.array[static_cast<std::size_t>(j)] = sizeof(Sample) == 2 ? static_cast<std::int16_t>(value & 0xFFFF)
                                                   : wide
                                                       ? static_cast<std::int32_t>(low)
                                                       : static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        }
    }
    // Without digits the loop above does not run at all, and only the kept elements are zeroed. A
    // count in the billions therefore costs no time, and its sum is 0.
    for (std::int64_t j = 0; j < keep && digits <= 0; ++j) o.array[static_cast<std::size_t>(j)] = 0;
    o.stored = static_cast<std::int32_t>(keep);
    // The sum is cut to 16 bits but the header's value is not, so 0x1F804 does not match a sum of
    // 0xF804.
    o.result = (sum & 0xFFFFu) == static_cast<std::uint32_t>(header.checksum) ? RC_OK : RC_CHECKSUM_MISMATCH;
    return o;
}

template <typename Sample>
Outcome DecodeInto(const Decoder& decoder, const char* text, const BlockHeader& header, std::int32_t capacity) {
    std::vector<Sample> array(ArrayLength(capacity), kUntouched);
    Outcome o;
    o.stored = -5;
    // With no capacity the decoder gets a null pointer, so a store it should not make would crash
    // instead of landing in the spare elements.
    o.result = Decode(decoder, text, header, capacity > 0 ? array.data() : nullptr, capacity, &o.stored);
    o.array.assign(array.begin(), array.end());
    return o;
}

// The checksum that makes the block good, where its samples all read.
template <typename Sample>
std::int32_t ChecksumOf(const std::string& text, BlockHeader header) {
    // The header is a copy, so the caller's stays unchanged. The 0 may well make Reference report
    // a mismatch, which is ignored: only the samples are used.
    header.checksum = 0;
    const Outcome whole = Reference<Sample>(text, header, std::max(header.samples, 0));
    std::uint32_t sum = 0;
    // The callers use int16_t, whose elements are the low 16 bits of the very values the checksum
    // sums, at any width. Those checksums therefore serve the int32_t decodes as well. If the
    // length is wrong nothing is stored and the result is 0.
    for (std::int32_t j = 0; j < whole.stored; ++j) sum += static_cast<std::uint16_t>(whole.array[j]);
    return static_cast<std::int32_t>(sum & 0xFFFFu);
}

// One seeded source for a whole test. The values depend on the order of the calls, so adding or
// moving one changes every block after it.
class Blocks {
public:
    explicit Blocks(std::uint32_t seed) : random_(seed) {}

    // Gives 0 to n - 1, and n must be above 0. The C++ standard fixes the output of mt19937 and
    // the remainder adds nothing of its own, so every standard library draws the same blocks.
    std::int32_t Below(std::int32_t n) { return static_cast<std::int32_t>(random_() % static_cast<std::uint32_t>(n)); }

    std::string Digits(std::size_t n) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string text(n, '0');
        for (char& c : text) c = kDigits[Below(16)];
        return text;
    }

private:
    std::mt19937 random_;
};

// Bytes beside and between the digit ranges, letters of the other case,
// and bytes that are digits with the top bit set.
constexpr unsigned char kNearDigits[] = {'/',  ':',  '@',  'G',  '`',  'a',  'f',  'g',  ' ',     0x01,
                                         0x7F, 0x80, 0xB0, 0xB9, 0xC1, 0xC6, 0xF0, 0xFF, '0' - 2, 'F' + 2};

// Holds the guard pages and the list of decoders for the sweeps below. GoogleTest makes a new
// fixture for each test, so each maps its own pages.
class BlockDecoderPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so Place is not called on a
        // null base.
        ASSERT_TRUE(pages_.Ok());
        decoders_ = Decoders();
        std::string names;
        for (const Decoder& d : decoders_) names += std::string(" ") + d.name;
        // Puts the names into the test report, which shows the paths this machine really covered.
        RecordProperty("decoders", names);
    }

    // Each decoder on `text`, into arrays of both sample types.
    void ExpectAllAgree(const std::string& text, const BlockHeader& header, std::int32_t capacity) {
        // The decoders read the copy beside the guard page; Reference reads the original string. A
        // fatal assertion below leaves only this function, so the caller's loops go on to the next
        // block.
        const char* placed = pages_.Place(text);
        const Outcome narrow = Reference<std::int16_t>(text, header, capacity);
        const Outcome wide = Reference<std::int32_t>(text, header, capacity);
        for (const Decoder& decoder : decoders_) {
            ASSERT_EQ(DecodeInto<std::int16_t>(decoder, placed, header, capacity), narrow)
                << decoder.name << " int16_t, " << Describe(text, header, capacity);
            ASSERT_EQ(DecodeInto<std::int32_t>(decoder, placed, header, capacity), wide)
                << decoder.name << " int32_t, " << Describe(text, header, capacity);
        }
    }

    static std::string Describe(const std::string& text, const BlockHeader& header, std::int32_t capacity) {
        std::ostringstream out;
        out << "BLOCK=" << header.samples << ':' << header.width << ':' << header.checksum << ", capacity " << capacity
            << ", text";
        // Printed as hex because the bytes may not be printable. The mask undoes sign extension:
        // where char is signed, 0x80 would otherwise come out as ffffff80.
        for (const char c : text) out << ' ' << std::hex << (static_cast<unsigned>(c) & 0xFFu);
        return out.str();
    }

    // The longest text is in RandomBlocks: 399 samples of 10 digits, 3 extra digits and the NUL,
    // 3994 bytes in all. Longer blocks may need more pages here.
    GuardedPages pages_{2};
    std::vector<Decoder> decoders_;
};

// Every count up to where several wide steps fit, at every width up to 10
// digits and beyond, whole and cut by the capacity; good checksums, so a
// wrong sum shows in the result.
TEST_F(BlockDecoderPaths, EveryCountAndWidthAgainstTheGuardPage) {
    Blocks blocks(1);
    // Widths 4 to 44 give 1 to 11 digits, which passes the eight-digit mark where the int16_t and
    // int32_t rules part.
    for (std::int32_t width = 4; width <= 44; ++width) {
        const std::int32_t digits = width / 4;
        for (std::int32_t count = 0; count <= 40; ++count) {
            const std::string text = blocks.Digits(static_cast<std::size_t>(count * digits));
            BlockHeader header{count, width, 0};
            header.checksum = ChecksumOf<std::int16_t>(text, header);
            // With a count of 0, count - 1 also tries a negative capacity.
            for (const std::int32_t capacity : {count, count - 1, count / 2, 0}) {
                ExpectAllAgree(text, header, capacity);
            }
            // A text one digit short ends at the guard page too.
            if (!text.empty()) ExpectAllAgree(text.substr(1), header, count);
        }
    }
}

// A byte that is no digit at each place of the first wide steps: it stops
// the decode at its sample, with those before it stored.
TEST_F(BlockDecoderPaths, ABadByteAtEveryPlace) {
    Blocks blocks(2);
    // Stops at width 35, the last with eight digits; up to there both sample types read every
    // digit.
    for (std::int32_t width = 4; width <= 35; width += 1) {
        const std::int32_t digits = width / 4;
        constexpr std::int32_t kCount = 19;
        const std::string good = blocks.Digits(static_cast<std::size_t>(kCount * digits));
        for (std::size_t at = 0; at < good.size(); ++at) {
            for (const unsigned char bad : kNearDigits) {
                std::string text = good;
                text[at] = static_cast<char>(bad);
                // No byte in kNearDigits is a digit, so each decode ends with RC_BAD_SAMPLE_DATA
                // and the checksum of 0 is not reached.
                ExpectAllAgree(text, {kCount, width, 0}, kCount);
            }
        }
    }
    // Every byte but NUL, in the first sample and in the middle of a step.
    const std::string good = blocks.Digits(4 * 24);
    // Starts at 1 because a NUL would shorten the text and test the length check instead.
    for (int byte = 1; byte < 256; ++byte) {
        // Place 37 is the second digit of sample 9, well inside the 24 samples.
        for (const std::size_t at : {std::size_t{0}, std::size_t{37}}) {
            std::string text = good;
            text[at] = static_cast<char>(byte);
            // Sixteen of the bytes are digits. The checksum is worked out from the changed text,
            // so those blocks must decode with RC_OK, and the loop checks what is accepted as well
            // as what is refused.
            ExpectAllAgree(text, {24, 16, ChecksumOf<std::int16_t>(text, {24, 16, 0})}, 24);
        }
    }
}

// Random blocks: widths, counts, capacities, checksums right and wrong,
// and now and then a bad byte or a text of the wrong length.
TEST_F(BlockDecoderPaths, RandomBlocks) {
    Blocks blocks(3);
    for (int round = 0; round < 4000; ++round) {
        const std::int32_t width = 4 + blocks.Below(37);
        const std::int32_t digits = width / 4;
        // About one round in four draws up to 399 samples, the others up to 47, so both long runs
        // and short leftovers come up often.
        const std::int32_t count = blocks.Below(blocks.Below(4) == 0 ? 400 : 48);
        std::string text = blocks.Digits(static_cast<std::size_t>(count * digits));
        // 0 spoils one byte, 1 makes the text too long, and the other six values leave the text
        // good.
        const std::int32_t fault = blocks.Below(8);
        if (fault == 0 && !text.empty()) {
            text[static_cast<std::size_t>(blocks.Below(static_cast<std::int32_t>(text.size())))] =
                static_cast<char>(kNearDigits[blocks.Below(std::size(kNearDigits))]);
        } else if (fault == 1) {
            // One to three digits too many, while the header keeps its count, so the length check
            // must refuse the block.
            text += blocks.Digits(static_cast<std::size_t>(1 + blocks.Below(3)));
        }
        BlockHeader header{count, width, 0};
        // A quarter of the rounds draw any 16-bit checksum, which is nearly always wrong; the rest
        // get the right one.
        header.checksum = blocks.Below(4) == 0 ? blocks.Below(0x10000) : ChecksumOf<std::int16_t>(text, header);
        // Covers an exact fit, a cut, one element to spare, none and a negative capacity. All five
        // are worked out in each round, so the draw inside the list happens whichever is picked.
        const std::int32_t capacities[] = {count, blocks.Below(count + 1), count + 1, 0, -1};
        ExpectAllAgree(text, header, capacities[blocks.Below(5)]);
    }
}

#if defined(HALVIK_BLOCK_VECTORS)
// The wide walks do the work: a good block is theirs but for the last few
// samples, whose loads would reach past the NUL. (A wide walk that gave
// every group back to the scalar one would still decode right, slowly.)
TEST(BlockDecoderWideWalks, TakeAGoodBlockButForItsLastFewSamples) {
    using halvik::commands::Walk;
    Blocks blocks(4);
    // Has to stay above 72: at one digit the limit below allows 64 + 8 = 72 samples to be left, so
    // a shorter block would pass even if a walk decoded nothing.
    constexpr std::int32_t kCount = 100;
    const halvik::commands::SampleBits bits{0xFFFFFFFFu, 0};
    for (std::int32_t digits = 1; digits <= halvik::commands::kWideDigitsMost; ++digits) {
        SCOPED_TRACE(digits);
        const std::string text = blocks.Digits(static_cast<std::size_t>(kCount * digits));
        std::vector<std::int16_t> narrow(kCount);
        std::vector<std::int32_t> wide(kCount);
        std::vector<Walk> walks;
        // The walks are called directly here, so the test itself must ask the processor first.
        // Where it has neither instruction set, `walks` stays empty and nothing is compared.
        if (halvik::commands::ProcessorHasSsse3()) {
            walks.push_back(halvik::commands::WalkSsse3(text.c_str(), digits, bits, kCount, narrow.data(), kCount));
            walks.push_back(halvik::commands::WalkSsse3(text.c_str(), digits, bits, kCount, wide.data(), kCount));
        }
        if (halvik::commands::ProcessorHasAvx2()) {
            walks.push_back(halvik::commands::WalkAvx2(text.c_str(), digits, bits, kCount, narrow.data(), kCount));
            walks.push_back(halvik::commands::WalkAvx2(text.c_str(), digits, bits, kCount, wide.data(), kCount));
        }
        // The limit is in characters left over. At four digits it is 64 + 32 = 96, so at most 24
        // samples may remain and at least 76 of the 100 must have been decoded.
        for (const Walk& walk : walks) EXPECT_LE((kCount - walk.decoded) * digits, 64 + 8 * digits);
    }
}
#endif

}  // namespace
