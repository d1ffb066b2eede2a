// Decoding of one waveform block: the samples, written back to back in
// upper-case hexadecimal, width / 4 digits each, read as two's-complement
// numbers of `width` bits, stored as 16-bit or 32-bit samples and summed
// against the block's 16-bit checksum. Works straight from the text into the host's
// array in one pass, allocating nothing: 16 or 32 bytes at a time where the
// processor has SSSE3 or AVX2 (block_vectors.h), a sample at a time
// elsewhere, with the same results.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace halvik::commands {

struct BlockHeader {
    std::int32_t samples;   // announced sample count
    std::int32_t width;     // bits per sample
    std::int32_t checksum;  // low 16 bits of the sum of the samples
};

// Decodes `text` (no blanks or line ends left in it) by `header`. Samples
// beyond `capacity` are decoded and summed but not stored; *stored gets the
// number of samples written to `samples` (which may be null when capacity
// is 0 or less). Results: RC_OK, RC_SAMPLE_COUNT_MISMATCH (text length is
// not samples x digits; nothing stored), RC_BAD_SAMPLE_DATA (the samples
// before the bad one stay stored), RC_CHECKSUM_MISMATCH (all stored).
// An int16_t sample is the low 16 bits of its value; an int32_t sample the
// whole value for widths up to 32 bits, its low 32 bits for wider ones
// (whose last 8 digits are then checked too). The checksum takes each
// sample's first 8 digits at most, whichever type stores it.
ResultCode DecodeBlock(const char* text, const BlockHeader& header, std::int16_t* samples, std::int32_t capacity,
                       std::int32_t* stored);
ResultCode DecodeBlock(const char* text, const BlockHeader& header, std::int32_t* samples, std::int32_t capacity,
                       std::int32_t* stored);

// The low 16 bits of the sum of the block's samples, as DecodeBlock
// compares it with the checksum: for a failure's words, so it takes the
// plain walk. For a text DecodeBlock read whole.
std::uint16_t BlockSum(const char* text, const BlockHeader& header);

// The ways of walking the digits. DecodeBlock takes the widest this
// processor runs; tests and the fuzz target hold each to the scalar one.
enum class DecodePath { kScalar, kSsse3, kAvx2 };

// True when this build has the path and this processor runs it.
bool CanDecodeWith(DecodePath path);

// DecodeBlock on the given path (on the scalar one when CanDecodeWith
// refuses it).
ResultCode DecodeBlockWith(DecodePath path, const char* text, const BlockHeader& header, std::int16_t* samples,
                           std::int32_t capacity, std::int32_t* stored);
ResultCode DecodeBlockWith(DecodePath path, const char* text, const BlockHeader& header, std::int32_t* samples,
                           std::int32_t capacity, std::int32_t* stored);

}  // namespace halvik::commands
