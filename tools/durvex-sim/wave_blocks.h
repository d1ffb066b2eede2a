// Waveform blocks as the server sends them: fixed-width upper-case hex
// samples on '>' lines and a 16-bit checksum of the decoded values.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model.h"

namespace durvex {

// The low `bits` bits of value as bits/4 upper-case hex digits.
std::string EncodeSample(std::int32_t value, int bits);

// Low 16 bits of the sum of the values.
std::uint16_t BlockChecksum(std::span<const std::int32_t> samples);

// Samples of block `block` (counted from 1); empty when there is none.
std::span<const std::int32_t> BlockSamples(const Waveform& wave, int block);

// Most samples per block whose reply stays within the frame limit.
int LargestBlock(int bits);

// Whole replies to "GET WAVEINFO" and "GET WAVEBLOCK" for device `id`.
std::string WaveInfoReply(char id, const Waveform& wave);
std::string WaveBlockReply(char id, const Waveform& wave, int block);

// Smallest and largest value a sample of `bits` bits can hold.
std::int64_t SampleMin(int bits);
std::int64_t SampleMax(int bits);

}  // namespace durvex
