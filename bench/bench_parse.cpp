// The library's own work on a reply, without the network: parsing a block
// reply near the 16 KB limit, and decoding its samples, each beside one
// memchr pass over the same bytes (the cheapest possible look at them).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "halvik.h"
#include "parse/parsed_response.h"
#include "replies.h"

namespace bench {
namespace {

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
    for (auto _ : state) {
        std::int32_t kind = -1;
        if (halvik::parse::ParseResponse(payload.data(), length, &kind) != RC_OK || kind != CMD_DEV) {
            state.SkipWithError("ParseResponse refused the block reply");
            break;
        }
    }
    ReportBytes(state, payload.size());
}

}  // namespace

BENCHMARK(BM_Memchr_BlockReply);
BENCHMARK(BM_Parse_BlockReply);

}  // namespace bench
