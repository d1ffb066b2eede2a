// The one call in progress on a session: which call it is, with which
// arguments, where it is and what it waits for. A call that has to wait
// keeps all of its state here, so that the same call made again
// (non-blocking mode) or after the library's own wait (blocking mode)
// goes on where it stopped.
//
// Where a call is: its stage (idle; running inside the library; suspended,
// having given HALVIK_RC_IN_PROGRESS) and its phase (the step under way).
// The stage changes only through Begin, Suspend, Resume and Clear, the
// phase only through Enter; call_runner.h says who calls them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/exchange.h"
#include "transport/tracer.h"
#include "transport/waiting.h"

namespace halvik::commands {

// Every call that uses the connection, and the close of Disconnect and
// Destroy, which a hook called from them sees running.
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
    kDisconnect,
};

// The call's name for people: "GET STATUS", "CONNECT".
const char* CallName(CallId id);

// A call and its scalar arguments: the same call made again must match.
struct CallKey {
    CallId id = CallId::kNone;
    std::int64_t args[4] = {};
    bool operator==(const CallKey&) const = default;
};

// The step under way: none (between steps), or a connect, the send of a
// command, the wait for its reply, or the close of Disconnect and Destroy.
enum class Phase : std::uint8_t { kNone, kConnecting, kSending, kReceiving, kClosing };

// A whole waveform fetched as a series of exchanges.
struct WaveformProgress {
    bool described = false;
    std::int64_t blocks = 0;
    std::int64_t next_block = 1;
    std::int32_t stored = 0;
};

// Call::Where()'s text: "GET WAVEFORM DATA: block 3 of 64, receiving".
class CallWhere {
public:
    const char* c_str() const { return text_; }

private:
    friend class Call;
    char text_[96] = {};
};

class Call {
public:
    constexpr Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    bool InProgress() const { return stage_ != Stage::kIdle; }
    // Inside the library now: a hook's call finds it so.
    bool Running() const { return stage_ == Stage::kRunning; }
    // Gave HALVIK_RC_IN_PROGRESS; to be made again.
    bool Suspended() const { return stage_ == Stage::kSuspended; }
    Phase phase() const { return phase_; }
    const CallKey& key() const { return key_; }

    // A new call begins running on an idle session; the session's
    // time-out and call limit as they are now hold for the whole call.
    void Begin(const CallKey& key, std::int64_t timeout, std::int64_t connect_and_send_timeout,
               std::int64_t call_limit_ms);
    // The call gives HALVIK_RC_IN_PROGRESS, or is made again.
    void Suspend(const transport::Tracer& tracer);
    void Resume(const transport::Tracer& tracer);
    // The one phase change; a trace line when the trace asks for states.
    // Inline: it runs several times in every exchange.
    void Enter(Phase next, const transport::Tracer& tracer) {
        phase_ = next;
        if (tracer.TracesStates()) Trace(tracer);
    }
    // Releases what the call holds and makes the session idle.
    void Clear();

    // Where the call is, for people.
    CallWhere Where() const;

    // When the wait under way ends: its own deadline or the call limit,
    // whichever comes first; kNever when neither is set. A step that asks
    // for a wait has always armed its deadline.
    std::int64_t Deadline() const {
        return waiting.deadline_us < limit_deadline_us ? waiting.deadline_us : limit_deadline_us;
    }

    // Each wait for reply bytes may take this long.
    std::int64_t timeout_us = 0;
    // A connect's and a send's limit; below 0 for none.
    std::int64_t connect_and_send_timeout_us = -1;
    // The session's call limit when the call began, and when it ends the
    // call; kNever without one.
    std::int64_t limit_ms = 0;
    std::int64_t limit_deadline_us = transport::kNever;
    // A call was refused while this one was running.
    bool refused_while_running = false;
    // Stale bytes dropped before this call's commands went out.
    std::int32_t discarded = 0;
    transport::Waiting waiting;
    transport::OutgoingFrame frame;
    WaveformProgress waveform;

private:
    enum class Stage : std::uint8_t { kIdle, kRunning, kSuspended };

    void Trace(const transport::Tracer& tracer) const;

    Stage stage_ = Stage::kIdle;
    Phase phase_ = Phase::kNone;
    CallKey key_;
};

}  // namespace halvik::commands
