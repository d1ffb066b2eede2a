// One exchange: "GET STATUS" through the library and through the raw
// transport exports, each paired with the bare client fetching the same
// reply bytes from the same kind of server.
#include <benchmark/benchmark.h>

#include "halvik.h"
#include "paired.h"
#include "replies.h"
#include "session.h"

namespace bench {
namespace {

void BM_Exchange_SendWait(benchmark::State& state) {
    LibrarySession library(state, {StatusPayload()});
    BareSession bare(state, {StatusPayload()});
    if (!library.ok() || !bare.ok()) return;
    const std::string command = StatusCommand();
    RunPairedRawExchange(state, bare, command);
}

void BM_Exchange_GetStatus(benchmark::State& state) {
    LibrarySession library(state, {StatusPayload()});
    BareSession bare(state, {StatusPayload()});
    if (!library.ok() || !bare.ok()) return;
    const std::string frame = Frame(StatusCommand());
    RunPaired(
        state,
        [] {
            std::int32_t script_state = -1;
            std::int32_t do_state = -1;
            const bool ok = halvik_GET_STATUS(&script_state, &do_state) == RC_OK;
            benchmark::DoNotOptimize(script_state);
            benchmark::DoNotOptimize(do_state);
            return ok;
        },
        [&] { return bare.client().Exchange(frame) > 0; });
}

}  // namespace

BENCHMARK(BM_Exchange_GetStatus)->UseManualTime();
BENCHMARK(BM_Exchange_SendWait)->UseManualTime();

}  // namespace bench
