// The block decoder's wide walks over sample digits, for x86 processors
// with SSSE3 (16 bytes at a time) or AVX2 (32). They are compiled for
// those instruction sets by function attributes, so the rest of the
// library needs neither, and run only where the processor has them
// (block_decoder.cpp asks). Builds for other processors or compilers have
// none of this, only the stand-ins at the end, and decode with the scalar
// walk alone.
#pragma once

#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define HALVIK_BLOCK_VECTORS 1
#endif

namespace halvik::commands {

// Which bits of the digits count, and the bit that makes a value negative
// (0 when none does).
struct SampleBits {
    std::uint32_t mask;
    std::uint32_t sign;
};

// How far a walk got: the samples read, and their sum, of which only the
// low 16 bits, all that the checksum takes, are sure to be right.
struct Walk {
    std::int64_t decoded = 0;
    std::uint32_t sum = 0;
};

// Samples of more digits are left to the scalar walk.
inline constexpr std::int32_t kWideDigitsMost = 8;

#if defined(HALVIK_BLOCK_VECTORS)
// True when the processor runs the walks below.
bool ProcessorHasSsse3();
bool ProcessorHasAvx2();

// Reads whole groups of samples of `digits` digits (1 to kWideDigitsMost)
// from the start of `text`, which holds count x digits characters and its
// NUL: checks the digits, sign-extends each value by `bits`, sums it and
// stores it if among the first `keep`, as the scalar walk does. Stops
// before a group holding a byte that is not an upper-case hexadecimal
// digit, and before a group whose loads would reach past the NUL; what
// follows is the scalar walk's.
Walk WalkSsse3(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count, std::int16_t* samples,
               std::int32_t keep);
Walk WalkSsse3(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count, std::int32_t* samples,
               std::int32_t keep);
Walk WalkAvx2(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count, std::int16_t* samples,
              std::int32_t keep);
Walk WalkAvx2(const char* text, std::int32_t digits, SampleBits bits, std::int64_t count, std::int32_t* samples,
              std::int32_t keep);
#else
// No wide walks here: the scalar walk takes every sample.
inline bool ProcessorHasSsse3() { return false; }
inline bool ProcessorHasAvx2() { return false; }

template <typename Sample>
Walk WalkSsse3(const char*, std::int32_t, SampleBits, std::int64_t, Sample*, std::int32_t) {
    return {};
}

template <typename Sample>
Walk WalkAvx2(const char*, std::int32_t, SampleBits, std::int64_t, Sample*, std::int32_t) {
    return {};
}
#endif

}  // namespace halvik::commands
