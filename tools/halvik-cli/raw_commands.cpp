// raw and latency.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "call_driver.h"
#include "commands.h"
#include "interrupt.h"
#include "latency_stats.h"

namespace halvik_cli {
namespace {

std::string Readable(const std::string& payload) {
    std::string out;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Drops a CR only when an LF follows, so "a\r\nb" prints as two plain lines while a lone
        // CR stays in the text.
        if (payload[i] == '\r' && i + 1 < payload.size() && payload[i + 1] == '\n') continue;
        out += payload[i];
    }
    return out;
}

// Looks only at how the payload begins, in any letter case. A payload shorter than the word ends
// at its terminating NUL and so compares unequal.
bool IsRefusal(const std::string& payload) {
    return strncasecmp(payload.c_str(), "ERROR", 5) == 0 || strncasecmp(payload.c_str(), "WARNING", 7) == 0;
}

void PrintSummary(const Context& ctx, const LatencySummary& s) {
    if (ctx.json) {
        PrintJson(Json{{"round_trips", s.count},
                       {"min_ms", s.min},
                       {"p50_ms", s.p50},
                       {"p90_ms", s.p90},
                       {"p99_ms", s.p99},
                       {"max_ms", s.max}});
        return;
    }
    std::printf("%zu GET STATUS round trips: min %.3f ms, p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                s.count, s.min, s.p50, s.p90, s.p99, s.max);
}

// On a terminal, the count so far and the latest time, a few times a second.
class LiveLine {
public:
    // With JSON output or stdout sent to a file or pipe, the live line is never drawn, which keeps
    // its control sequences out of the data.
    explicit LiveLine(const Context& ctx) : shown_(!ctx.json && ::isatty(STDOUT_FILENO) == 1) {}
    ~LiveLine() {
        if (used_) std::printf("\r\033[K");
    }
    void Update(const std::vector<double>& ms) {
        const auto now = std::chrono::steady_clock::now();
        // Redraws are at least 100 ms apart. The limit also bounds the cost of Summarise, which is
        // given every time measured so far on each redraw.
        if (!shown_ || now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        used_ = true;
        const LatencySummary s = Summarise(ms);
        std::printf("\r\033[K%zu round trips: last %.3f ms, p50 %.3f ms, max %.3f ms (Ctrl-C stops)", s.count,
                    ms.back(), s.p50, s.max);
        std::fflush(stdout);
    }

private:
    bool shown_;
    bool used_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int RunRaw(Context& ctx, const std::string& command) {
    if (int rc = EnsureConnected(ctx, "raw")) return rc;
    halvik_session* s = ctx.session;
    const auto size = static_cast<std::int32_t>(command.size());
    // Sending and waiting are two driven calls; the wait is skipped when the send fails, and one
    // check below reports whichever of them failed.
    std::int32_t rc = DriveCall(s, [&] { return halvik_Session_SendCmd(s, command.data(), size); });
    std::int32_t length = 0;
    if (rc == RC_OK) rc = DriveCall(s, [&] { return halvik_Session_WaitCmdResp(s, &length); });
    if (rc != RC_OK) return Fail(ctx, "raw", rc);
    // A negative length becomes an empty payload, since the cast to size_t would otherwise ask for
    // a huge string.
    std::string payload(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::int32_t copied = 0;
    if (length > 0) halvik_Session_Get_Response(ctx.session, payload.data(), length, &copied);
    // Cuts the buffer to what was copied; a negative copied keeps all length bytes. With length 0
    // or less nothing was fetched and copied is still 0, so the payload stays empty.
    payload.resize(static_cast<std::size_t>(copied < 0 ? length : copied));
    if (ctx.json) {
        // JSON carries the payload with its CR LF pairs intact; only the plain output goes through
        // Readable.
        PrintJson(Json{{"command", command}, {"length", length}, {"payload", payload}});
    } else {
        std::printf("%s\n", Readable(payload).c_str());
    }
    // The exchange worked, but scripts want to know the server refused.
    return IsRefusal(payload) ? kExitServer : kExitOk;
}

int RunLatency(Context& ctx, const LatencyOptions& o) {
    if (int rc = EnsureConnected(ctx, "latency")) return rc;
    std::vector<double> ms;
    {
        // The inner scope ends before the summary is printed, so the destructor has already erased
        // the live line when the result is written.
        LiveLine live(ctx);
        for (int i = 0; (o.count == 0 || i < o.count) && !Interrupted(); ++i) {
            // The pause comes before every round trip but the first, and outside the timed span,
            // so the interval never counts as latency.
            if (i > 0 && o.interval > 0 && !SleepUnlessInterrupted(o.interval)) break;
            std::int32_t script = -1;
            std::int32_t run = -1;
            const auto start = std::chrono::steady_clock::now();
            const std::int32_t rc =
                DriveCall(ctx.session, [&] { return halvik_Session_GET_STATUS(ctx.session, &script, &run); });
            const auto end = std::chrono::steady_clock::now();
            if (rc == kCallCancelled) break;  // the round trip cut short counts for nothing
            if (rc != RC_OK) return Fail(ctx, "latency", rc);
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            live.Update(ms);
        }
    }
    // Ctrl-C is how a run without --count ends: what was measured stands.
    if (ms.empty()) return Cancelled(ctx, "latency");
    PrintSummary(ctx, Summarise(ms));
    return kExitOk;
}

}  // namespace halvik_cli
