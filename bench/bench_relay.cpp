// Whole waveforms over a link with round trips of 0.2, 1 and 5 ms: the
// loopback server behind a relay that delays every byte (delay_relay.h).
// A bare client fetches the description, then the 64 blocks with 1, 4, 16
// or 64 block commands outstanding; at no delay with all of them at once
// it gives the time the bytes alone take. The library fetches through a
// session. Real time per whole waveform.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bare_client.h"
#include "delay_relay.h"
#include "halvik_session.h"
#include "loopback_server.h"
#include "relay_cases.h"
#include "replies.h"

namespace bench {
namespace {

// The waveform's server and a relay in front of it, new for each case.
class DelayedLink {
public:
    DelayedLink(benchmark::State& state, std::int64_t round_trip_us)
        : server_(Frames(WaveformPayloads())), relay_(server_.port(), std::chrono::microseconds(round_trip_us) / 2) {
        if (!server_.ok() || !relay_.ok()) state.SkipWithError("no server or relay");
    }
    bool ok() const { return server_.ok() && relay_.ok(); }
    std::uint16_t port() const { return relay_.port(); }

private:
    LoopbackServer server_;
    DelayRelay relay_;
};

void BM_Relay_Bare(benchmark::State& state) {
    DelayedLink link(state, state.range(0));
    BareClient client;
    if (!link.ok() || !client.Connect(link.port())) {
        state.SkipWithError("the bare client could not connect through the relay");
        return;
    }
    const std::string info = Frame(WaveInfoCommand());
    std::vector<std::string> blocks;
    for (std::int32_t block = 1; block <= kBlocks; ++block) blocks.push_back(Frame(WaveBlockCommand(block)));
    const auto depth = static_cast<std::size_t>(state.range(1));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::int32_t described = client.Exchange(info);
        const std::int64_t fetched = client.Pipeline(blocks, depth);
        if (described <= 0 || fetched < 0) {
            state.SkipWithError("the fetch through the relay failed");
            break;
        }
        bytes = described + fetched;
    }
    state.SetItemsProcessed(state.iterations() * kWaveformSamples);
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_Relay_Library(benchmark::State& state) {
    DelayedLink link(state, state.range(0));
    halvik_session* session = nullptr;
    if (!link.ok() || halvik_Session_Create(&session) != RC_OK) {
        state.SkipWithError("no session");
        return;
    }
    // Sessions fetch one block at a time (depth 1); a depth from
    // kLibraryDepths beyond it is set here, after the connect, once they
    // can keep several block commands outstanding.
    if (halvik_Session_Connect(session, "127.0.0.1", link.port()) != RC_OK) {
        state.SkipWithError("the library could not connect through the relay");
        halvik_Session_Destroy(session);
        return;
    }
    std::vector<std::int16_t> samples(kWaveformSamples);
    for (auto _ : state) {
        std::int32_t count = 0;
        if (halvik_Session_Get_WaveformData(session, kDevice, kWaveform, samples.data(), kWaveformSamples, &count) !=
                RC_OK ||
            count != kWaveformSamples) {
            state.SkipWithError("the waveform through the relay failed");
            break;
        }
    }
    halvik_Session_Destroy(session);
    const std::vector<std::int16_t> last = WaveBlockSamples(kBlocks);
    if (!std::equal(last.begin(), last.end(), samples.end() - kSamplesPerBlock)) {
        state.SkipWithError("waveform decoded to the wrong samples");
    }
    state.SetItemsProcessed(state.iterations() * kWaveformSamples);
}

void BareCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rtt_us", "depth"});
    b->Args({0, kBlocks});  // the bytes alone
    for (const std::int64_t rtt : kRoundTripsUs) {
        for (const std::int64_t depth : kBareDepths) b->Args({rtt, depth});
    }
}

void LibraryCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rtt_us", "depth"});
    for (const std::int64_t rtt : kRoundTripsUs) {
        for (const std::int64_t depth : kLibraryDepths) b->Args({rtt, depth});
    }
}

}  // namespace

BENCHMARK(BM_Relay_Bare)->Apply(BareCases)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relay_Library)->Apply(LibraryCases)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace bench
