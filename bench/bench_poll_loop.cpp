// GET STATUS round trips on many connections at once: 64 non-blocking
// sessions driven by one thread with one poll(), beside 64 bare
// non-blocking sockets in the same kind of loop, and beside 8 blocking
// sessions on 8 threads. Each pair shares one server and alternates in
// the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "halvik_session.h"
#include "loopback_server.h"
#include "paired.h"
#include "poll_loop.h"
#include "replies.h"
#include "thread_crew.h"

namespace bench {
namespace {

constexpr int kSessions = 64;
// Round trips each connection makes per iteration.
constexpr int kPerSession = 16;
constexpr int kRoundTrips = kSessions * kPerSession;
constexpr int kThreads = 8;

void ReportRates(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    const double baseline_us = state.counters["bare_us"];
    if (baseline_us > 0) state.counters["baseline_per_s"] = kRoundTrips / (baseline_us / 1e6);
}

void BM_PollLoop_Sessions_vs_Bare(benchmark::State& state) {
    LoopbackServer server({Frame(StatusPayload())}, 2 * kSessions);
    SessionPollLoop library;
    BarePollClients bare;
    if (!server.ok() || !library.Connect(server.port(), kSessions) || !bare.Connect(server.port(), kSessions)) {
        state.SkipWithError("no connections to the loopback server");
        return;
    }
    const std::string frame = Frame(StatusCommand());
    RunPaired(
        state, [&] { return library.RoundTrips(kPerSession); }, [&] { return bare.RoundTrips(frame, kPerSession); });
    ReportRates(state);
}

// One blocking session per thread, each making its share of the round
// trips.
class BlockingSessions {
public:
    bool Connect(std::uint16_t port) {
        for (int i = 0; i < kThreads; ++i) {
            halvik_session* session = nullptr;
            if (halvik_Session_Create(&session) != RC_OK) return false;
            sessions_.emplace_back(session, &halvik_Session_Destroy);
            if (halvik_Session_Connect(session, "127.0.0.1", port) != RC_OK) return false;
        }
        return true;
    }
    bool RoundTrips(int thread) {
        for (int i = 0; i < kRoundTrips / kThreads; ++i) {
            std::int32_t script = -1;
            std::int32_t doing = -1;
            if (halvik_Session_GET_STATUS(sessions_[static_cast<std::size_t>(thread)].get(), &script, &doing) !=
                    RC_OK ||
                script != RS_RUN || doing != RS_IDLE) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<std::unique_ptr<halvik_session, void (*)(halvik_session*)>> sessions_;
};

void BM_PollLoop_Sessions_vs_Threads(benchmark::State& state) {
    LoopbackServer server({Frame(StatusPayload())}, kSessions + kThreads);
    SessionPollLoop library;
    BlockingSessions blocking;
    if (!server.ok() || !library.Connect(server.port(), kSessions) || !blocking.Connect(server.port())) {
        state.SkipWithError("no connections to the loopback server");
        return;
    }
    ThreadCrew crew(kThreads, [&](int thread) { return blocking.RoundTrips(thread); });
    RunPaired(
        state, [&] { return library.RoundTrips(kPerSession); }, [&] { return crew.Run(); });
    ReportRates(state);
}

}  // namespace

BENCHMARK(BM_PollLoop_Sessions_vs_Bare)->UseManualTime();
BENCHMARK(BM_PollLoop_Sessions_vs_Threads)->UseManualTime();

}  // namespace bench
