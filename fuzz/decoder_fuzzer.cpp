// The block decoder's wide paths (SSSE3, AVX2: those this processor runs)
// against its scalar one, on arbitrary sample text and headers, into 16-
// and 32-bit arrays of several capacities: the same result, count and
// stored samples, the same elements left alone. The text lies in a heap
// block of exactly its size and NUL, so AddressSanitizer sees any read
// beyond it, and the arrays hold exactly their capacity.
//
// Input: a width byte (0 to 47 bits), a count byte (the count the text's
// length gives, moved by this signed byte), a capacity byte, two checksum
// bytes (0xFFFF: the checksum that makes the samples good), then the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "commands/block_decoder.h"
#include "fake_peer.h"

namespace halvik::fuzz {
namespace {

using commands::BlockHeader;
using commands::DecodePath;

constexpr std::int16_t kUntouched = 0x5A5A;

struct Outcome {
    std::int32_t result;
    std::int32_t stored;
};

template <typename Sample>
Outcome Decode(DecodePath path, const std::vector<char>& text, const BlockHeader& header, std::int32_t capacity,
               std::vector<Sample>* array) {
    array->assign(capacity > 0 ? static_cast<std::size_t>(capacity) : 0, kUntouched);
    Outcome o{0, -5};
    o.result = commands::DecodeBlockWith(path, text.data(), header, array->empty() ? nullptr : array->data(), capacity,
                                         &o.stored);
    return o;
}

template <typename Sample>
void Compare(const std::vector<char>& text, const BlockHeader& header, std::int32_t capacity) {
    std::vector<Sample> scalar;
    const Outcome expected = Decode(DecodePath::kScalar, text, header, capacity, &scalar);
    Check(expected.stored >= 0 && expected.stored <= (capacity > 0 ? capacity : 0), "scalar count out of range");
    for (const DecodePath path : {DecodePath::kSsse3, DecodePath::kAvx2}) {
        if (!commands::CanDecodeWith(path)) continue;
        std::vector<Sample> wide;
        const Outcome got = Decode(path, text, header, capacity, &wide);
        Check(got.result == expected.result, "a wide path's result differs from the scalar one's");
        Check(got.stored == expected.stored, "a wide path's count differs from the scalar one's");
        Check(wide == scalar, "a wide path's array differs from the scalar one's");
    }
}

// The checksum that the scalar decode of the whole block sums to: only the
// low 16 bits of each sample count, and a 16-bit sample holds them.
std::int32_t GoodChecksum(const std::vector<char>& text, BlockHeader header) {
    std::vector<std::int16_t> samples;
    const std::int32_t whole = header.samples > 0 ? header.samples : 0;
    const Outcome o = Decode(DecodePath::kScalar, text, header, whole, &samples);
    std::uint32_t sum = 0;
    for (std::int32_t j = 0; j < o.stored; ++j) sum += static_cast<std::uint16_t>(samples[static_cast<std::size_t>(j)]);
    return static_cast<std::int32_t>(sum & 0xFFFFu);
}

}  // namespace
}  // namespace halvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvik::fuzz;
    ByteSource control(data, size < 5 ? size : 5);
    const std::int32_t width = control.Next() % 48;
    const auto shift = static_cast<std::int8_t>(control.Next());
    const std::uint8_t capacity_choice = control.Next();
    const std::int32_t checksum = control.Next() << 8 | control.Next();
    const std::size_t skip = size < 5 ? size : 5;
    // An exact heap block: the text, then its NUL.
    std::vector<char> text(data + skip, data + size);
    text.push_back('\0');
    const std::int32_t digits = width / 4;
    const auto length = static_cast<std::int32_t>(text.size() - 1);
    const std::int32_t count = (digits > 0 ? length / digits : 0) + shift;
    BlockHeader header{count, width, checksum};
    if (checksum == 0xFFFF) header.checksum = GoodChecksum(text, header);
    const std::int32_t capacities[] = {count, 0, count - 1, count / 2, 1, count + 3, -1, 7};
    const std::int32_t capacity = capacities[capacity_choice % 8];
    Compare<std::int16_t>(text, header, capacity);
    Compare<std::int32_t>(text, header, capacity);
    return 0;
}
