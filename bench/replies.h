// The replies the benchmark server sends, built once: a status reply and
// one waveform of 64 blocks of 16-bit samples, each block reply close to
// the 16384-byte limit of one exchange.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

inline constexpr char kDevice = 'A';
inline constexpr std::int32_t kWaveform = 1;
inline constexpr std::int32_t kBlocks = 64;
inline constexpr std::int32_t kSamplesPerLine = 64;
inline constexpr std::int32_t kLinesPerBlock = 63;
inline constexpr std::int32_t kSamplesPerBlock = kSamplesPerLine * kLinesPerBlock;
inline constexpr std::int32_t kWaveformSamples = kSamplesPerBlock * kBlocks;

// STX, payload, ETX.
std::string Frame(const std::string& payload);

std::string StatusCommand();
std::string StatusPayload();

std::string WaveInfoCommand();
std::string WaveInfoPayload();
// Blocks are numbered from 1.
std::string WaveBlockCommand(std::int32_t block);
std::string WaveBlockPayload(std::int32_t block);
// The samples that WaveBlockPayload(block) carries.
std::vector<std::int16_t> WaveBlockSamples(std::int32_t block);

// The whole waveform in request order: description, then every block.
std::vector<std::string> WaveformCommands();
std::vector<std::string> WaveformPayloads();

// Frames every element.
std::vector<std::string> Frames(const std::vector<std::string>& payloads);

}  // namespace bench
