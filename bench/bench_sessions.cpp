// GET STATUS round trips with one session per thread, each session on a
// server of its own: how the library scales when nothing is shared.
#include <benchmark/benchmark.h>

#include "halvik.h"
#include "halvik_session.h"
#include "loopback_server.h"
#include "replies.h"

namespace bench {
namespace {

void BM_Sessions_GetStatus(benchmark::State& state) {
    LoopbackServer server({Frame(StatusPayload())});
    halvik_session* session = nullptr;
    if (!server.ok() || halvik_Session_Create(&session) != RC_OK ||
        halvik_Session_Connect(session, "127.0.0.1", server.port()) != RC_OK) {
        state.SkipWithError("no session on the loopback server");
        halvik_Session_Destroy(session);
        return;
    }
    for (auto _ : state) {
        std::int32_t script_state = -1;
        std::int32_t do_state = -1;
        if (halvik_Session_GET_STATUS(session, &script_state, &do_state) != RC_OK) {
            state.SkipWithError("GET STATUS failed");
            break;
        }
        benchmark::DoNotOptimize(script_state);
    }
    state.SetItemsProcessed(state.iterations());
    halvik_Session_Destroy(session);
}

}  // namespace

BENCHMARK(BM_Sessions_GetStatus)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace bench
