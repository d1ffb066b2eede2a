/*
 * Turns a waveform into the text replies a client reads: one describing it, and one per block with
 * the samples in hex. A block reply slices the samples, sums that slice for the header, then
 * encodes it sixteen to a '>' line. LargestBlock goes the other way, from the room in a frame to a
 * sample count, and relies on SampleBytes predicting exactly what SampleLine writes, so the two
 * must change together.
 */
#include "wave_blocks.h"

#include <algorithm>
#include <cstdio>

#include "reply.h"

namespace durvex {
namespace {

constexpr int kSamplesPerLine = 16;
// Room kept for the OK line and the block header.
constexpr std::size_t kHeaderRoom = 100;

std::string Real(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// One '>' line's text; padded so that no line is shorter than the
// three characters a client indexes.
std::string SampleLine(std::span<const std::int32_t> samples, int bits) {
    std::string line;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i > 0) line += ' ';
        line += EncodeSample(samples[i], bits);
    }
    while (line.size() < 2) line.insert(line.begin(), ' ');
    return line;
}

// Bytes the '>' lines of n samples take, CR LF before each included.
std::size_t SampleBytes(int n, int bits) {
    const std::size_t digits = static_cast<std::size_t>(bits / 4);
    const std::size_t full = static_cast<std::size_t>(n / kSamplesPerLine);
    const std::size_t rest = static_cast<std::size_t>(n % kSamplesPerLine);
    // The 3 is CR, LF and '>'. At 16 bits a full line takes 3 + 16 * 5 - 1 = 82 bytes, so 20
    // samples take 82 + 22 = 104.
    const std::size_t fullLine = 3 + kSamplesPerLine * (digits + 1) - 1;
    const std::size_t restLine = rest == 0 ? 0 : 3 + std::max<std::size_t>(rest * (digits + 1) - 1, 2);
    return full * fullLine + restLine;
}

}  // namespace

std::string EncodeSample(std::int32_t value, int bits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const int digits = bits / 4;
    // Unsigned, so that the shifts read a negative value's two's complement bits: -2 at 8 bits
    // gives FE. bits must not exceed 32.
    const auto pattern = static_cast<std::uint32_t>(value);
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = 0; i < digits; ++i) {
        text[static_cast<std::size_t>(digits - 1 - i)] = kDigits[(pattern >> (4 * i)) & 0xF];
    }
    return text;
}

std::uint16_t BlockChecksum(std::span<const std::int32_t> samples) {
    std::uint32_t sum = 0;
    // Wrapping at 32 bits leaves the low 16 bits right, so a long block cannot spoil the sum.
    for (std::int32_t v : samples) sum += static_cast<std::uint32_t>(v);
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

std::span<const std::int32_t> BlockSamples(const Waveform& wave, int block) {
    if (block < 1 || block > wave.BlockCount()) return {};
    const auto start = static_cast<std::size_t>(block - 1) * static_cast<std::size_t>(wave.block_samples);
    // The last block may be short: 250 samples in blocks of 100 leave 50 for block 3. The span
    // points into wave, which must outlive it.
    const auto count = std::min(static_cast<std::size_t>(wave.block_samples), wave.samples.size() - start);
    return std::span<const std::int32_t>(wave.samples).subspan(start, count);
}

int LargestBlock(int bits) {
    // Fewer than 4 bits make no hex digit, and the division below would be by zero.
    if (bits < 4) return 0;
    const std::size_t room = kReplyLimit - 2 - kHeaderRoom;
    // An upper bound, as blanks and line starts are not counted yet; stepping down from it meets
    // the largest n that fits.
    int n = static_cast<int>(room / static_cast<std::size_t>(bits / 4));
    while (n > 0 && SampleBytes(n, bits) > room) --n;
    return n;
}

std::string WaveInfoReply(char id, const Waveform& wave) {
    const std::string number = std::to_string(wave.number);
    const std::string info = "INFO=" + Real(wave.sample_interval) + ":" + std::to_string(wave.samples.size()) + ":" +
                             Real(wave.scale) + ":" + Real(wave.offset) + ":" + std::to_string(wave.bits) + ":" +
                             std::to_string(wave.trigger);
    ReplyBuilder reply(std::string("DEV ") + id + " WAVEINFO=" + number);
    reply.Line(info)
        .Line("BLOCKS=" + std::to_string(wave.BlockCount()))
        .Line("BLOCKSIZE=" + std::to_string(wave.block_samples));
    return reply.Payload();
}

std::string WaveBlockReply(char id, const Waveform& wave, int block) {
    const auto samples = BlockSamples(wave, block);
    char header[64];
    // The count is the slice's own, so a short last block announces its real size.
    std::snprintf(header, sizeof header, "BLOCK=%zu:%d:%04X", samples.size(), wave.bits,
                  static_cast<unsigned>(BlockChecksum(samples)));
    ReplyBuilder reply(std::string("DEV ") + id + " WAVEBLOCK=" + std::to_string(wave.number) + ":" +
                       std::to_string(block));
    reply.Line(header);
    if (samples.empty()) reply.Continuation("  ");
    for (std::size_t at = 0; at < samples.size(); at += kSamplesPerLine) {
        reply.Continuation(
            SampleLine(samples.subspan(at, std::min<std::size_t>(kSamplesPerLine, samples.size() - at)), wave.bits));
    }
    return reply.Payload();
}

// Worked out in 64 bits so that 32-bit samples do not overflow the shift; 16 bits give -32768 to
// 32767.
std::int64_t SampleMin(int bits) { return -(std::int64_t{1} << (bits - 1)); }
std::int64_t SampleMax(int bits) { return (std::int64_t{1} << (bits - 1)) - 1; }

}  // namespace durvex
