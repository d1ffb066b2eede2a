/*
 * Builds the command and reply texts for the benchmark exchanges, computing the samples from their
 * position so that every call gives the same data. WaveBlockPayload encodes exactly what
 * WaveBlockSamples returns, so decoded samples can be compared with it. WaveformCommands and
 * WaveformPayloads list their elements in the same order, which pairs each request with its reply.
 */
#include "replies.h"

#include <cmath>
#include <cstdio>

namespace bench {
namespace {

// A decaying sine burst with a little deterministic noise: realistic
// digits, no runs of zeros that would flatter any scan.
std::int16_t Sample(std::int32_t block, std::int32_t index) {
    // Position in the whole waveform, so the curve runs on across blocks: block 2, index 0 is
    // sample 4032.
    const double t = static_cast<double>((block - 1) * kSamplesPerBlock + index);
    const double envelope = 30000.0 * std::exp(-t / 120000.0);
    const double wave = envelope * std::sin(t * 0.013);
    // The unsigned product wraps, which is well defined and gives the same noise on every run.
    std::uint32_t noise = static_cast<std::uint32_t>(t) * 2654435761u;
    noise ^= noise >> 15;
    // The noise lies between -200 and 200 and the wave within 30000 either way, so the sum fits 16
    // bits.
    return static_cast<std::int16_t>(std::lround(wave) + static_cast<int>(noise % 401) - 200);
}

std::string Hex4(std::int16_t value) {
    char digits[5];
    // Going through uint16_t stops sign extension: -1 prints as FFFF, where a direct cast to
    // unsigned would give eight digits.
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(static_cast<std::uint16_t>(value)));
    return std::string(digits, 4);
}

// A format may use fewer than three values, as printf ignores the surplus. Text beyond 127
// characters is cut.
std::string Printf(const char* format, int a, int b = 0, int c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

std::string Frame(const std::string& payload) { return '\x02' + payload + '\x03'; }

std::vector<std::string> Frames(const std::vector<std::string>& payloads) {
    std::vector<std::string> frames;
    for (const std::string& payload : payloads) frames.push_back(Frame(payload));
    return frames;
}

std::string StatusCommand() { return "GET STATUS"; }
std::string StatusPayload() { return "OK GET STATUS SCRIPT=RUN DO=IDLE"; }

std::string WaveInfoCommand() { return Printf("DEV %c GET WAVEINFO %d", kDevice, kWaveform); }

std::string WaveInfoPayload() {
    return Printf("OK DEV WAVEINFO=%d\r\nINFO=0.000001:%d:0.0:1.5:16:7\r\nBLOCKS=%d", kWaveform, kWaveformSamples,
                  kBlocks);
}

std::string WaveBlockCommand(std::int32_t block) {
    return Printf("DEV %c GET WAVEBLOCK %d %d", kDevice, kWaveform, block);
}

std::vector<std::int16_t> WaveBlockSamples(std::int32_t block) {
    std::vector<std::int16_t> samples;
    for (std::int32_t i = 0; i < kSamplesPerBlock; ++i) samples.push_back(Sample(block, i));
    return samples;
}

std::string WaveBlockPayload(std::int32_t block) {
    const std::vector<std::int16_t> samples = WaveBlockSamples(block);
    std::uint32_t sum = 0;
    // Samples are sign-extended and added modulo 2^32, and the reply carries the low 16 bits: -1
    // and 3 sum to 2.
    for (std::int16_t sample : samples) sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(sample));
    std::string payload = Printf("OK DEV WAVEBLOCK=%d:%d\r\n", kWaveform, block);
    payload += Printf("BLOCK=%d:16:%X", kSamplesPerBlock, static_cast<int>(sum & 0xffffu));
    for (std::int32_t i = 0; i < kSamplesPerBlock; ++i) {
        // Each line starts with CR LF and '>', also the first. The 63 lines take 63 * 259 = 16317
        // bytes, which leaves little room for the header under the exchange limit.
        if (i % kSamplesPerLine == 0) payload += "\r\n>";
        payload += Hex4(samples[static_cast<std::size_t>(i)]);
    }
    return payload;
}

std::vector<std::string> WaveformCommands() {
    std::vector<std::string> commands{WaveInfoCommand()};
    for (std::int32_t block = 1; block <= kBlocks; ++block) commands.push_back(WaveBlockCommand(block));
    return commands;
}

std::vector<std::string> WaveformPayloads() {
    std::vector<std::string> payloads{WaveInfoPayload()};
    for (std::int32_t block = 1; block <= kBlocks; ++block) payloads.push_back(WaveBlockPayload(block));
    return payloads;
}

}  // namespace bench
