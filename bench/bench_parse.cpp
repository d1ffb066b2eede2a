// The library's own work on a reply, without the network: parsing a block
// reply near the 16 KB limit, and decoding its samples, each beside one
// memchr pass over the same bytes (the cheapest possible look at them).
#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "commands/block_decoder.h"
#include "halvik.h"
#include "parse/field_parsers.h"
#include "parse/parsed_response.h"
#include "replies.h"

namespace bench {
namespace {

// The block's samples as the decoder receives them: the continuation
// lines joined with their blanks and line ends removed.
std::string CompactedSamples(std::int32_t block) {
    const std::string payload = WaveBlockPayload(block);
    std::string text;
    for (char c : payload.substr(payload.find('>'))) {
        if (c != '>' && c != '\r' && c != '\n') text += c;
    }
    return text;
}

halvik::commands::BlockHeader HeaderOf(std::int32_t block) {
    std::uint32_t sum = 0;
    for (std::int16_t sample : WaveBlockSamples(block)) sum += static_cast<std::uint32_t>(sample);
    return {kSamplesPerBlock, 16, static_cast<std::int32_t>(sum & 0xffffu)};
}

// A byte that none of the replies hold, so memchr reads every byte.
constexpr int kAbsentByte = 0x7f;

void ReportBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}

void Memchr(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        const void* found = std::memchr(text.data(), kAbsentByte, text.size());
        benchmark::DoNotOptimize(found);
        benchmark::ClobberMemory();
    }
    ReportBytes(state, text.size());
}

void BM_Memchr_BlockReply(benchmark::State& state) { Memchr(state, WaveBlockPayload(1)); }

void BM_Parse_BlockReply(benchmark::State& state) {
    const std::string payload = WaveBlockPayload(1);
    const auto length = static_cast<std::int32_t>(payload.size());
    halvik::parse::ParsedResponse reply;
    for (auto _ : state) {
        std::int32_t kind = -1;
        if (reply.Parse(payload.data(), length, &kind) != RC_OK || kind != CMD_DEV) {
            state.SkipWithError("ParseResponse refused the block reply");
            break;
        }
    }
    ReportBytes(state, payload.size());
}

void BM_Memchr_BlockSamples(benchmark::State& state) { Memchr(state, CompactedSamples(1)); }

// `decode` is DecodeBlock on the path this processor gets, or on one path.
template <typename Decode>
void DecodeBlockWith(benchmark::State& state, Decode&& decode) {
    const std::string text = CompactedSamples(1);
    const halvik::commands::BlockHeader header = HeaderOf(1);
    std::vector<std::int16_t> samples(kSamplesPerBlock);
    for (auto _ : state) {
        std::int32_t stored = 0;
        if (decode(text.c_str(), header, samples.data(), kSamplesPerBlock, &stored) != RC_OK ||
            stored != kSamplesPerBlock) {
            state.SkipWithError("DecodeBlock refused the samples");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (samples != WaveBlockSamples(1)) state.SkipWithError("block decoded to the wrong samples");
    ReportBytes(state, text.size());
}

void BM_Decode_Block(benchmark::State& state) {
    DecodeBlockWith(state, [](const char* text, const halvik::commands::BlockHeader& header, std::int16_t* samples,
                              std::int32_t capacity, std::int32_t* stored) {
        return halvik::commands::DecodeBlock(text, header, samples, capacity, stored);
    });
}

// Each of the decoder's paths on the same block, where the processor runs it.
void BM_Decode_Path(benchmark::State& state, halvik::commands::DecodePath path) {
    if (!halvik::commands::CanDecodeWith(path)) {
        state.SkipWithError("this processor does not run the path");
        return;
    }
    DecodeBlockWith(state, [path](const char* text, const halvik::commands::BlockHeader& header, std::int16_t* samples,
                                  std::int32_t capacity, std::int32_t* stored) {
        return halvik::commands::DecodeBlockWith(path, text, header, samples, capacity, stored);
    });
}

// Everything the library does with a block reply once its bytes are in:
// parse, find the header, compact the samples, decode them.
void BM_ParseDecode_Block(benchmark::State& state) {
    const std::string payload = WaveBlockPayload(1);
    const auto length = static_cast<std::int32_t>(payload.size());
    const halvik::commands::BlockHeader header = HeaderOf(1);
    std::vector<std::int16_t> samples(kSamplesPerBlock);
    halvik::parse::ParsedResponse reply;
    for (auto _ : state) {
        std::int32_t kind = -1;
        char* line = nullptr;
        std::int32_t index = 0;
        char* text = nullptr;
        std::int32_t stored = 0;
        if (reply.Parse(payload.data(), length, &kind) != RC_OK ||
            reply.FindTaggedLine("BLOCK=", &line, &index) != RC_OK ||
            reply.GetLine(index + 1, nullptr, &text) != RC_OK || reply.CompactLine(index + 1) != RC_OK ||
            halvik::commands::DecodeBlock(text, header, samples.data(), kSamplesPerBlock, &stored) != RC_OK) {
            state.SkipWithError("the block reply was refused");
            break;
        }
        benchmark::ClobberMemory();
    }
    ReportBytes(state, payload.size());
}

// Short reals as replies carry them (sample intervals, scales, offsets, time
// fractions); the counter gives the time per real.
void BM_ParseReal_Short(benchmark::State& state) {
    static const char* const kReals[] = {"0.000001", "1e-06", "0.0", "1.5", "-2.25", "0.123456789", "1.5E2", "4096"};
    constexpr auto kCount = static_cast<double>(std::size(kReals));
    for (auto _ : state) {
        for (const char* text : kReals) {
            double value = 0.0;
            if (!halvik::parse::ParseReal(text, &value)) {
                state.SkipWithError("ParseReal refused a short real");
                return;
            }
            benchmark::DoNotOptimize(value);
        }
    }
    state.counters["per_real"] =
        benchmark::Counter(kCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Memchr_BlockReply);
BENCHMARK(BM_Parse_BlockReply);
BENCHMARK(BM_Memchr_BlockSamples);
BENCHMARK(BM_Decode_Block);
BENCHMARK_CAPTURE(BM_Decode_Path, scalar, halvik::commands::DecodePath::kScalar);
BENCHMARK_CAPTURE(BM_Decode_Path, ssse3, halvik::commands::DecodePath::kSsse3);
BENCHMARK_CAPTURE(BM_Decode_Path, avx2, halvik::commands::DecodePath::kAvx2);
BENCHMARK(BM_ParseDecode_Block);
BENCHMARK(BM_ParseReal_Short);

}  // namespace bench
