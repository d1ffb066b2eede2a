#include "trace_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "progress.h"
#include "trace_format.h"

namespace halvik_cli {
namespace {

struct TraceState {
    TraceOptions options;
    std::FILE* out = nullptr;  // nullptr: standard error
    bool on = false;
    bool started = false;        // the process has traced its first event
    std::int64_t origin_us = 0;  // its time, from which every line counts
};

TraceState& State() {
    static TraceState state;
    return state;
}

void HALVIK_CALL OnTrace(void* user, std::int32_t direction, std::int64_t time_us, const char* bytes,
                         std::int32_t length) {
    auto& state = *static_cast<TraceState*>(user);
    if (!state.started) {
        state.started = true;
        state.origin_us = time_us;
    }
    try {
        const std::string line =
            TraceLine(direction, time_us - state.origin_us,
                      std::string_view(bytes, length > 0 && bytes ? static_cast<std::size_t>(length) : 0),
                      state.options.full) +
            "\n";
        std::FILE* to = state.out ? state.out : stderr;
        if (to == stderr) EndProgressLine();  // the bar comes back with the next block
        std::fputs(line.c_str(), to);
        std::fflush(to);
    } catch (...) {
        // A line lost for want of memory; nothing may leave into the library.
    }
}

}  // namespace

std::string SetUpTrace(const TraceOptions& options) {
    TraceState& state = State();
    state.options = options;
    if (options.file == "-") return {};
    state.out = std::fopen(options.file.c_str(), "w");
    if (!state.out) return "--trace: cannot write " + options.file + ": " + std::strerror(errno);
    return {};
}

void TraceOn(halvik_session* s) {
    TraceState& state = State();
    state.on = true;
    halvik_Session_SetTrace(s, OnTrace, &state);
}

void TraceOff(halvik_session* s) {
    State().on = false;
    halvik_Session_SetTrace(s, nullptr, nullptr);
}

bool Tracing() { return State().on; }

std::string TraceDestination() {
    const TraceState& state = State();
    return state.out ? state.options.file : "standard error";
}

}  // namespace halvik_cli
