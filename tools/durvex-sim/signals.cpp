/*
 * Computes test waveforms as integer samples. GenerateSignal adds a baseline, the value of Shape
 * and scaled noise as fractions of full scale, then scales, rounds and clamps the sum to the
 * sample width. The noise depends only on the seed, so equal specs give equal samples.
 */
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace durvex {
namespace {

// xorshift32 and Box-Muller: the same numbers on every platform.
class Noise {
public:
    // Zero would stay zero through every xorshift step, so it is replaced.
    explicit Noise(std::uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}
    double Gaussian() {
        // Adding 1 keeps u1 above 0, where the logarithm would be infinite.
        const double u1 = (static_cast<double>(Next()) + 1.0) / 4294967296.0;
        const double u2 = static_cast<double>(Next()) / 4294967296.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t state_;
};

// The clean signal at sample i, as a fraction of full scale.
double Shape(const SignalSpec& s, int i) {
    const double t = i - s.start;
    const double phase = 2.0 * std::numbers::pi * t / s.period;
    if (s.kind == "sine") return s.amplitude * std::sin(2.0 * std::numbers::pi * i / s.period);
    if (s.kind == "square") return std::fmod(i / s.period, 1.0) < 0.5 ? s.amplitude : -s.amplitude;
    // The kinds below are silent before start; sine and square ignore it.
    if (t < 0) return 0.0;
    if (s.kind == "decaying_sine") return s.amplitude * std::exp(-t / s.decay) * std::sin(phase);
    if (s.kind == "step") return s.amplitude * (1.0 - std::exp(-t / s.decay) * std::cos(phase));
    // "noise" ends up here, leaving just the baseline and the noise term.
    return 0.0;
}

}  // namespace

bool IsSignalKind(const std::string& kind) {
    return kind == "decaying_sine" || kind == "sine" || kind == "step" || kind == "square" || kind == "noise";
}

std::vector<std::int32_t> GenerateSignal(const SignalSpec& spec, int bits) {
    // For 16 bits full is 32767 and low is -32768.
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    const double low = -full - 1.0;
    Noise noise(spec.seed);
    std::vector<std::int32_t> samples;
    samples.reserve(static_cast<std::size_t>(std::max(spec.count, 0)));
    for (int i = 0; i < spec.count; ++i) {
        double value = (spec.baseline + Shape(spec, i) + spec.noise * noise.Gaussian()) * full;
        // std::clamp lets a NaN through, and converting that to an integer is undefined.
        if (!std::isfinite(value)) value = 0.0;
        samples.push_back(static_cast<std::int32_t>(std::clamp(std::round(value), low, full)));
    }
    return samples;
}

}  // namespace durvex
