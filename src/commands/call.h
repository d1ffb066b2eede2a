// The one call in progress on a session: which call it is, with which
// arguments, how far it has got and what it waits for. A call that has to
// wait keeps all of its state here, so that the same call made again
// (non-blocking mode) or after the library's own wait (blocking mode)
// goes on where it stopped.
#pragma once

#include <cstdint>

#include "transport/exchange.h"
#include "transport/waiting.h"

namespace halvik::commands {

// Every call that uses the connection.
enum class CallId : std::uint8_t {
    kNone,
    kConnect,
    kSendCmd,
    kWaitCmdResp,
    kGetStatus,
    kReset,
    kExit,
    kDo,
    kFileOpen,
    kScriptCtrl,
    kScriptSource,
    kGetDevices,
    kGetLog,
    kGetEvent,
    kGetWaveInfo,
    kGetWaveBlock,
    kGetWaveBlock32,
    kGetWaveformData,
    kGetWaveformData32,
};

// The call's name for people: "GET STATUS", "CONNECT".
const char* CallName(CallId id);

// A call and its scalar arguments: the same call made again must match.
struct CallKey {
    CallId id = CallId::kNone;
    std::int64_t args[4] = {};
    bool operator==(const CallKey&) const = default;
};

// Which part of a connect or an exchange is under way.
enum class Phase : std::uint8_t { kNone, kConnecting, kSending, kReceiving };

// A whole waveform fetched as a series of exchanges.
struct WaveformProgress {
    bool described = false;
    std::int64_t blocks = 0;
    std::int64_t next_block = 1;
    std::int32_t stored = 0;
};

struct Call {
    enum class Stage : std::uint8_t {
        kIdle,
        kRunning,    // inside the library now
        kSuspended,  // gave HALVIK_RC_IN_PROGRESS, to be made again
    };

    Stage stage = Stage::kIdle;
    CallKey key;
    // When the session's call limit ends this call; kNever without one.
    std::int64_t limit_deadline_us = transport::kNever;
    // The library's own wait ran all the way to that limit.
    bool limit_reached = false;
    // A call was refused while this one was running.
    bool refused_while_running = false;
    // Destroy was asked for from inside this call.
    bool destroy_pending = false;
    transport::Waiting waiting;
    Phase phase = Phase::kNone;
    transport::OutgoingFrame frame;
    WaveformProgress waveform;

    bool InProgress() const { return stage != Stage::kIdle; }
    // When the wait under way ends: its own deadline or the call limit,
    // whichever comes first; kNever when neither is set. A step that asks
    // for a wait has always armed its deadline.
    std::int64_t Deadline() const {
        return waiting.deadline_us < limit_deadline_us ? waiting.deadline_us : limit_deadline_us;
    }
    bool Running() const { return stage == Stage::kRunning; }
    // Releases what the call holds and makes the session idle.
    void Clear();
};

}  // namespace halvik::commands
