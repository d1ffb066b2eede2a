// The floor of a client on non-blocking sockets: the bare client reading
// as the library reads (poll, FIONREAD, a receive of the bytes counted)
// beside the bare client's blocking receive, for one status exchange and
// for the whole waveform. What the library costs beyond this row is its
// own work.
#include <benchmark/benchmark.h>

#include <vector>

#include "paired.h"
#include "replies.h"
#include "session.h"

namespace bench {
namespace {

bool FetchAll(BareClient& client, const std::vector<std::string>& frames, bool polled) {
    for (const std::string& frame : frames) {
        if ((polled ? client.ExchangePolled(frame) : client.Exchange(frame)) <= 0) return false;
    }
    return true;
}

void RunPolledBeside(benchmark::State& state, const std::vector<std::string>& payloads,
                     const std::vector<std::string>& commands) {
    BareSession polled(state, payloads);
    BareSession blocking(state, payloads);
    if (!polled.ok() || !blocking.ok()) return;
    const std::vector<std::string> frames = Frames(commands);
    RunPaired(
        state, [&] { return FetchAll(polled.client(), frames, true); },
        [&] { return FetchAll(blocking.client(), frames, false); });
}

void BM_BarePolled_GetStatus(benchmark::State& state) { RunPolledBeside(state, {StatusPayload()}, {StatusCommand()}); }

void BM_BarePolled_Waveform(benchmark::State& state) { RunPolledBeside(state, WaveformPayloads(), WaveformCommands()); }

}  // namespace

BENCHMARK(BM_BarePolled_GetStatus)->UseManualTime();
BENCHMARK(BM_BarePolled_Waveform)->UseManualTime();

}  // namespace bench
