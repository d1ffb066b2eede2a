// Allocations per exchange once the buffers have reached their size. The
// only ones expected are the command frame of halvik_SendCmd and one
// resize of the receive buffer per read; "extra" counts everything else.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "core/allocator.h"
#include "counting_sockets.h"
#include "halvik.h"
#include "replies.h"
#include "session.h"

namespace bench {
namespace {

constexpr int kWarmUp = 3;

// Runs `exchanges` (a call making `per_call` exchanges) after a warm-up
// and reports the allocation requests per exchange.
void MeasureAllocations(benchmark::State& state, const std::vector<std::string>& payloads, std::int32_t per_call,
                        const std::function<bool()>& call) {
    // The inner scope destroys the session before the native table is restored, so the counting
    // table stays installed for the session's whole life.
    CountSocketReads(true);
    {
        LibrarySession session(state, payloads);
        if (session.ok()) {
            // Results are ignored here; a call that keeps failing is caught by the check in the
            // timed loop.
            for (int i = 0; i < kWarmUp; ++i) call();
            // Both starting values are taken after the warm-up, which keeps its buffer growth out
            // of the result. The read count is never reset, so only the difference counts.
            const std::uint64_t requests_before = halvik::mem::RequestCount();
            const std::uint64_t reads_before = SocketReads();
            std::int64_t calls = 0;
            for (auto _ : state) {
                if (!call()) {
                    state.SkipWithError("exchange failed");
                    break;
                }
                ++calls;
            }
            // Only successful calls are counted. If the first one fails, this is zero and the
            // guard below avoids dividing by it.
            const double exchanges = static_cast<double>(calls) * per_call;
            if (exchanges > 0) {
                const double allocs = static_cast<double>(halvik::mem::RequestCount() - requests_before) / exchanges;
                const double reads = static_cast<double>(SocketReads() - reads_before) / exchanges;
                state.counters["allocs"] = allocs;
                state.counters["frames"] = 1;
                state.counters["reads"] = reads;
                // The 1 is the command frame. For example, 2000 single-exchange calls with 4000
                // requests and 2000 reads give allocs 2, reads 1 and extra 0.
                state.counters["extra"] = allocs - 1 - reads;
            }
        }
    }
    CountSocketReads(false);
}

void BM_Allocations_SendWait(benchmark::State& state) {
    const std::string command = StatusCommand();
    MeasureAllocations(state, {StatusPayload()}, 1, [&] {
        std::int32_t length = 0;
        // The wait runs only when the send succeeded.
        return halvik_SendCmd(command.data(), static_cast<std::int32_t>(command.size())) == RC_OK &&
               halvik_WaitCmdResp(&length) == RC_OK;
    });
}

void BM_Allocations_GetStatus(benchmark::State& state) {
    MeasureAllocations(state, {StatusPayload()}, 1, [] {
        std::int32_t script_state = -1;
        std::int32_t do_state = -1;
        return halvik_GET_STATUS(&script_state, &do_state) == RC_OK;
    });
}

void BM_Allocations_WaveBlock(benchmark::State& state) {
    std::vector<std::int16_t> samples(kSamplesPerBlock);
    MeasureAllocations(state, {WaveBlockPayload(1)}, 1, [&] {
        std::int32_t count = 0;
        return halvik_DEV_GET_WAVEBLOCK(kDevice, kWaveform, 1, samples.data(), kSamplesPerBlock, &count) == RC_OK;
    });
}

void BM_Allocations_Waveform(benchmark::State& state) {
    std::vector<std::int16_t> samples(kWaveformSamples);
    // A call makes one exchange more than there are blocks: with 64 blocks, 10 iterations are
    // divided by 650.
    MeasureAllocations(state, WaveformPayloads(), kBlocks + 1, [&] {
        std::int32_t count = 0;
        return halvik_Get_WaveformData(kDevice, kWaveform, samples.data(), kWaveformSamples, &count) == RC_OK;
    });
}

}  // namespace

// A fixed count stops the benchmark library from rerunning the function with growing counts, which
// would repeat the session set-up and warm-up each time.
BENCHMARK(BM_Allocations_SendWait)->Iterations(2000);
BENCHMARK(BM_Allocations_GetStatus)->Iterations(2000);
BENCHMARK(BM_Allocations_WaveBlock)->Iterations(500);
BENCHMARK(BM_Allocations_Waveform)->Iterations(10);

}  // namespace bench
