/*
 * Keeps the state of one call from Begin to Clear and puts its progress into words. Begin takes
 * the key and the time limits, Suspend and Resume switch the stage as the call waits and goes on,
 * and Clear returns everything to the idle values that the next Begin builds on. Where turns the
 * key, stage, phase and waveform progress into a short text, which Trace sends to the tracer when
 * states are traced.
 */
#include "commands/call.h"

#include <cstdio>
#include <iterator>

#include "core/decimal_text.h"
#include "platform/socket_api.h"

namespace halvik::commands {

namespace {

// In the order of CallId.
constexpr const char* kCallNames[] = {
    "",
    "CONNECT",
    "SEND CMD",
    "WAIT CMD RESP",
    "GET STATUS",
    "RESET",
    "EXIT",
    "DO",
    "FILE OPEN",
    "SCRIPT",
    "SCRIPT SOURCE",
    "GET DEVICES",
    "GET LOG",
    "GET EVENT",
    "GET WAVEINFO",
    "GET WAVEBLOCK",
    "GET WAVEBLOCK32",
    "GET WAVEFORM DATA",
    "GET WAVEFORM DATA32",
    "DISCONNECT",
};
// Checks the length only: a new CallId needs its name at the same position, since two swapped
// names would still compile.
static_assert(std::size(kCallNames) == static_cast<std::size_t>(CallId::kDisconnect) + 1);

// In the order of Phase: a running call's step, and what a suspended one
// waits for (a call suspends only in the middle of a step).
constexpr const char* kRunningWords[] = {"", "connecting", "sending", "receiving", "closing"};
constexpr const char* kWaitingWords[] = {"", "waiting to connect", "waiting to write", "waiting to read", ""};
static_assert(std::size(kRunningWords) == static_cast<std::size_t>(Phase::kClosing) + 1);
static_assert(std::size(kWaitingWords) == std::size(kRunningWords));

bool IsWholeWaveform(CallId id) { return id == CallId::kGetWaveformData || id == CallId::kGetWaveformData32; }

}  // namespace

// The id indexes the table unchecked, so it must not lie beyond kDisconnect.
const char* CallName(CallId id) { return kCallNames[static_cast<std::size_t>(id)]; }

// An idle call holds nothing: Clear made it so.
void Call::Begin(const CallKey& key, std::int64_t timeout, std::int64_t connect_and_send_timeout,
                 std::int64_t call_limit_ms) {
    key_ = key;
    stage_ = Stage::kRunning;
    timeout_us = timeout;
    connect_and_send_timeout_us = connect_and_send_timeout;
    limit_ms = call_limit_ms;
    // A limit of 0 or less leaves the deadline at the kNever set by Clear; 1500 ms puts it
    // 1,500,000 us from now.
    if (call_limit_ms > 0) limit_deadline_us = platform::Sockets().now_us() + call_limit_ms * 1000;
}

void Call::Suspend(const transport::Tracer& tracer) {
    // Set before tracing, because Where picks the waiting or running words by the stage.
    stage_ = Stage::kSuspended;
    if (tracer.TracesStates()) Trace(tracer);
}

void Call::Resume(const transport::Tracer& tracer) {
    stage_ = Stage::kRunning;
    refused_while_running = false;
    if (tracer.TracesStates()) Trace(tracer);
}

void Call::Clear() {
    frame.Release();
    phase_ = Phase::kNone;
    waveform = WaveformProgress{};
    waiting = transport::Waiting{};
    key_ = CallKey{};
    timeout_us = 0;
    connect_and_send_timeout_us = -1;
    limit_ms = 0;
    limit_deadline_us = transport::kNever;
    refused_while_running = false;
    discarded = 0;
    stage_ = Stage::kIdle;
}

CallWhere Call::Where() const {
    CallWhere where;
    char part[64] = "";
    if (IsWholeWaveform(key_.id)) {
        if (waveform.described) {
            // The DecimalText temporaries last until snprintf returns, so their c_str pointers are
            // valid here.
            std::snprintf(part, sizeof part, ": block %s of %s", DecimalText(waveform.next_block).c_str(),
                          DecimalText(waveform.blocks).c_str());
        } else {
            std::snprintf(part, sizeof part, ": description");
        }
    }
    const auto phase = static_cast<std::size_t>(phase_);
    const char* word = Suspended() ? kWaitingWords[phase] : kRunningWords[phase];
    // An empty word drops the comma too; a suspended read gives, say, "GET WAVEFORM DATA: block 3
    // of 10, waiting to read".
    std::snprintf(where.text_, sizeof where.text_, "%s%s%s%s", CallName(key_.id), part, *word != '\0' ? ", " : "",
                  word);
    return where;
}

void Call::Trace(const transport::Tracer& tracer) const { tracer.Event(HALVIK_TRACE_STATE, Where().c_str()); }

}  // namespace halvik::commands
