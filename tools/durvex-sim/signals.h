// Synthetic signals for waveforms: deterministic for a given seed, so a
// data set always serves the same samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace durvex {

struct SignalSpec {
    std::string kind = "decaying_sine";  // decaying_sine, sine, step, square, noise
    int count = 4096;                    // samples
    int start = 0;                       // sample where the burst or step begins
    double amplitude = 0.8;              // fraction of full scale
    double period = 64.0;                // samples per cycle
    double decay = 800.0;                // samples for the envelope to fall to 1/e
    double noise = 0.01;                 // noise standard deviation, fraction of full scale
    double baseline = 0.0;               // fraction of full scale
    std::uint32_t seed = 1;
};

// Known kinds; GenerateSignal treats any other as silence plus noise.
bool IsSignalKind(const std::string& kind);

// Samples of `bits` bits, clamped to the range that width holds.
std::vector<std::int32_t> GenerateSignal(const SignalSpec& spec, int bits);

}  // namespace durvex
