// Waveform transfer: one block, and a whole waveform of 64 blocks near the
// reply limit, through the library and through the bare client fetching
// the same replies without decoding them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "halvik.h"
#include "paired.h"
#include "replies.h"
#include "session.h"

namespace bench {
namespace {

// Fetches all the frames in turn; false when any exchange fails.
bool FetchAll(BareClient& client, const std::vector<std::string>& frames) {
    for (const std::string& frame : frames) {
        if (client.Exchange(frame) <= 0) return false;
    }
    return true;
}

// The same block reply through the raw transport exports only: what the
// exchange itself costs for a reply near the limit, before any parsing.
void BM_Exchange_BlockSendWait(benchmark::State& state) {
    const std::vector<std::string> payloads{WaveBlockPayload(1)};
    LibrarySession library(state, payloads);
    BareSession bare(state, payloads);
    if (!library.ok() || !bare.ok()) return;
    const std::string command = WaveBlockCommand(1);
    RunPairedRawExchange(state, bare, command);
}

void BM_Exchange_WaveBlock(benchmark::State& state) {
    const std::vector<std::string> payloads{WaveBlockPayload(1)};
    LibrarySession library(state, payloads);
    BareSession bare(state, payloads);
    if (!library.ok() || !bare.ok()) return;
    const std::string frame = Frame(WaveBlockCommand(1));
    std::vector<std::int16_t> samples(kSamplesPerBlock);
    RunPaired(
        state,
        [&] {
            std::int32_t count = 0;
            return halvik_DEV_GET_WAVEBLOCK(kDevice, kWaveform, 1, samples.data(), kSamplesPerBlock, &count) == RC_OK &&
                   count == kSamplesPerBlock;
        },
        [&] { return bare.client().Exchange(frame) > 0; });
    if (samples != WaveBlockSamples(1)) state.SkipWithError("block decoded to the wrong samples");
    state.SetItemsProcessed(state.iterations() * kSamplesPerBlock);
}

void BM_Waveform(benchmark::State& state) {
    const std::vector<std::string> payloads = WaveformPayloads();
    LibrarySession library(state, payloads);
    BareSession bare(state, payloads);
    if (!library.ok() || !bare.ok()) return;
    const std::vector<std::string> frames = Frames(WaveformCommands());
    std::vector<std::int16_t> samples(kWaveformSamples);
    RunPaired(
        state,
        [&] {
            std::int32_t count = 0;
            return halvik_Get_WaveformData(kDevice, kWaveform, samples.data(), kWaveformSamples, &count) == RC_OK &&
                   count == kWaveformSamples;
        },
        [&] { return FetchAll(bare.client(), frames); });
    const std::vector<std::int16_t> last = WaveBlockSamples(kBlocks);
    if (!std::equal(last.begin(), last.end(), samples.end() - kSamplesPerBlock)) {
        state.SkipWithError("waveform decoded to the wrong samples");
    }
    state.SetItemsProcessed(state.iterations() * kWaveformSamples);
    state.counters["samples"] = kWaveformSamples;
}

}  // namespace

BENCHMARK(BM_Exchange_BlockSendWait)->UseManualTime();
BENCHMARK(BM_Exchange_WaveBlock)->UseManualTime();
BENCHMARK(BM_Waveform)->UseManualTime();

}  // namespace bench
