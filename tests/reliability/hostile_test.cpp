// The non-blocking mode against a hostile server and a careless host: one
// poll loop drives many sessions; the server drips, stalls, resets or
// closes mid-frame, sends garbage, frames over the limit, the reply to
// another command, a reply twice, or stops reading (hostile_server.h);
// the host destroys and disconnects sessions mid-call and from their
// hooks, tries to change the mode mid-call, makes calls again before
// their sockets are ready, and hands every call guarded out-values.
//
// Each call that ends is judged against what its server behaviour gives;
// at the end no block, descriptor or connection is left. Bounded by a
// number of calls (and a deadline that only a hang reaches); the sanitizer
// builds run it as well (the asan and tsan presets).
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "halvik_session.h"
#include "hostile_server.h"
#include "support/deadlines.h"
#include "support/descriptors.h"
#include "support/guarded_buffers.h"
#include "support/outcome_text.h"

namespace halvik::testing {
namespace {

constexpr int kSessions = 16;
constexpr int kCalls = 320;

enum class Op { kNone, kConnect, kStatus, kDevices, kDo, kWaveform, kRawSend, kRawWait, kBigSend };

// What the server is asked to do for a DO, and what the call then gives.
struct Behaviour {
    const char* word;
    std::int32_t result;
};
constexpr Behaviour kBehaviours[] = {
    {"plain", RC_OK},
    {"drip", RC_OK},
    {"garbage", RC_OK},
    {"twice", RC_OK},
    {"other", RC_COMMAND_MISMATCH},
    {"huge", RC_RESPONSE_TOO_LARGE},
    {"stall", RC_TIMEOUT},
    {"silent", RC_TIMEOUT},
    {"reset", RC_SOCKET_ERROR},
    {"fin", RC_SOCKET_ERROR},
    {"deafen", RC_OK},
};

// What a session's hooks do to it.
enum class Hook { kNone, kDestroyOnReceived, kDestroyOnDisconnect, kDestroyOnProgress, kReenter };

struct Slot {
    halvik_session* s = nullptr;
    Hook hook = Hook::kNone;
    // A hook destroyed the session: its handle goes once the outermost
    // call has returned.
    bool destroyed = false;
    bool connected = false;
    bool limited = false;  // under a call limit shorter than its time-out
    Op op = Op::kNone;
    const Behaviour* behaviour = nullptr;
    // The server sent a reply twice: the next call waits for the second
    // one to come, and must not take it.
    bool duplicate_due = false;
    bool deaf = false;
    std::unique_ptr<GuardedBuffers> buffers;
    std::int32_t* values = nullptr;   // out-values of the call in progress
    std::int16_t* samples = nullptr;  // the whole waveform's array
    std::int32_t events = 0;
    std::chrono::steady_clock::time_point wake;
};

struct HostileRun {
    std::vector<std::string> violations;
    int judged = 0;
    int destroyed_by_hooks = 0;
    int refusals_seen = 0;

    void Violation(const std::string& what) {
        if (violations.size() < 20) violations.push_back(what);
    }
};

HostileRun* g_run = nullptr;
const std::string* g_big = nullptr;  // one big command for a deaf server
bool g_big_in_flight = false;

std::string LastErrorText(halvik_session* s, std::int32_t* result) {
    char text[300];
    std::int32_t os_error = 0, length = 0;
    *result = halvik_Session_LastError(s, &os_error, text, sizeof text, &length);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : "";
}

void HALVIK_CALL TraceHook(void* user, std::int32_t direction, std::int64_t, const char* bytes, std::int32_t length) {
    auto* slot = static_cast<Slot*>(user);
    if (length < 0 || (length > 0 && bytes == nullptr)) g_run->Violation("a trace call with a bad length");
    const bool destroy = (slot->hook == Hook::kDestroyOnReceived && direction == HALVIK_TRACE_RECEIVED) ||
                         (slot->hook == Hook::kDestroyOnDisconnect && direction == HALVIK_TRACE_DISCONNECT);
    if (destroy) {
        // Again and again if told again: it happens once, later.
        halvik_Session_Destroy(slot->s);
        slot->destroyed = true;
    }
    if (slot->hook == Hook::kReenter && direction == HALVIK_TRACE_SENT) {
        std::int32_t script = 0, doing = 0;
        if (halvik_Session_GET_STATUS(slot->s, &script, &doing) != RC_BAD_PARAMETER) {
            g_run->Violation("a hook's call was not refused");
        }
        halvik_Session_Disconnect(slot->s);
        if (halvik_Session_Socket(slot->s) == -1) g_run->Violation("a hook's Disconnect disconnected");
        ++g_run->refusals_seen;
    }
}

void HALVIK_CALL ProgressHook(void* user, std::int32_t, std::int32_t, std::int32_t) {
    auto* slot = static_cast<Slot*>(user);
    if (slot->hook != Hook::kDestroyOnProgress) return;
    halvik_Session_Destroy(slot->s);
    slot->destroyed = true;
}

class HostileLoop {
public:
    HostileLoop(HostileServer& server, HostileRun& run, std::uint32_t seed)
        : server_(server), run_(run), random_(seed) {}

    void Drive() {
        const auto give_up = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(30));
        while (run_.judged < kCalls && std::chrono::steady_clock::now() < give_up) {
            for (Slot& slot : slots_) Step(slot);
            Poll();
        }
        EXPECT_GE(run_.judged, kCalls) << "the loop did not finish its calls in time";
        for (Slot& slot : slots_) Drop(slot);
    }

private:
    std::uint32_t Roll(std::uint32_t sides) {
        return std::uniform_int_distribution<std::uint32_t>(0, sides - 1)(random_);
    }

    void Open(Slot& slot) {
        slot = Slot{};
        if (halvik_Session_Create(&slot.s) != RC_OK) {
            run_.Violation("no session");
            return;
        }
        slot.hook = static_cast<Hook>(Roll(5));
        halvik_Session_SetNonBlocking(slot.s, 1);
        halvik_Session_SetTimeoutMs(slot.s, static_cast<std::int32_t>(Scaled(std::chrono::milliseconds(200)).count()));
        // Half of them under a call limit shorter than the time-out.
        slot.limited = Roll(2) == 0;
        if (slot.limited) {
            halvik_Session_SetCallLimitMs(slot.s,
                                          static_cast<std::int32_t>(Scaled(std::chrono::milliseconds(150)).count()));
        }
        halvik_Session_SetTrace(slot.s, TraceHook, &slot);
        halvik_Session_SetProgress(slot.s, ProgressHook, &slot);
    }

    // The host lets go of a session.
    void Drop(Slot& slot) {
        if (slot.s != nullptr && !slot.destroyed) halvik_Session_Destroy(slot.s);
        if (slot.op == Op::kBigSend) g_big_in_flight = false;
        slot.s = nullptr;
        slot.op = Op::kNone;
    }

    // After every call on the handle: a hook may have destroyed it.
    bool Gone(Slot& slot) {
        if (!slot.destroyed) return false;
        ++run_.destroyed_by_hooks;
        if (slot.op == Op::kBigSend) g_big_in_flight = false;
        slot.s = nullptr;
        slot.op = Op::kNone;
        return true;
    }

    void Step(Slot& slot) {
        if (slot.s == nullptr) Open(slot);
        if (slot.s == nullptr) return;
        if (slot.op == Op::kNone) {
            Begin(slot);
            return;
        }
        if (std::chrono::steady_clock::now() < slot.wake && Roll(20) != 0) return;
        Chaos(slot);
        if (slot.s != nullptr && slot.op != Op::kNone) Call(slot);
    }

    // Between calls: a mode toggle now and then, and the next call.
    void Begin(Slot& slot) {
        if (Roll(8) == 0) {
            if (halvik_Session_SetNonBlocking(slot.s, 0) != RC_OK ||
                halvik_Session_SetNonBlocking(slot.s, 1) != RC_OK) {
                run_.Violation("a mode change between calls was refused");
            }
            if (Gone(slot)) return;
        }
        if (slot.duplicate_due) {
            // The second copy comes a moment after the first: wait for it.
            pollfd entry{static_cast<int>(halvik_Session_Socket(slot.s)), POLLIN, 0};
            if (::poll(&entry, 1, 0) == 0 && std::chrono::steady_clock::now() < slot.wake) return;
            slot.duplicate_due = false;
        }
        slot.buffers = std::make_unique<GuardedBuffers>();
        slot.values = slot.buffers->Take<std::int32_t>(3);
        slot.samples = nullptr;
        if (!slot.connected) {
            slot.op = Op::kConnect;
        } else if (slot.deaf && !g_big_in_flight) {
            slot.op = Op::kBigSend;
            g_big_in_flight = true;
        } else if (slot.deaf) {
            // Another session's big send is under way: this one lets go.
            Drop(slot);
            return;
        } else {
            const std::uint32_t pick = Roll(20);
            slot.op = pick < 6    ? Op::kStatus
                      : pick < 8  ? Op::kDevices
                      : pick < 9  ? Op::kWaveform
                      : pick < 10 ? Op::kRawSend
                                  : Op::kDo;
            if (slot.op == Op::kDo) slot.behaviour = &kBehaviours[Roll(std::size(kBehaviours))];
            if (slot.op == Op::kWaveform) slot.samples = slot.buffers->Take<std::int16_t>(8);
        }
        Call(slot);
    }

    // Mid-call: what a careless host does.
    void Chaos(Slot& slot) {
        const std::uint32_t roll = Roll(100);
        if (roll == 0) {
            Drop(slot);
        } else if (roll == 1) {
            halvik_Session_Disconnect(slot.s);
            if (Gone(slot)) return;
            std::int32_t result = -1;
            const std::string text = LastErrorText(slot.s, &result);
            if (result != RC_OK || !text.empty()) run_.Violation("a cancelled call left a cause: " + text);
            if (slot.op == Op::kBigSend) g_big_in_flight = false;
            slot.connected = false;
            slot.op = Op::kNone;
            slot.deaf = false;
        } else if (roll == 2) {
            if (halvik_Session_SetNonBlocking(slot.s, 0) != RC_BAD_PARAMETER) {
                run_.Violation("the mode changed mid-call");
            }
        } else if (roll == 3) {
            if (halvik_Session_SetTimeoutMs(slot.s, 1000) != RC_OK) run_.Violation("SetTimeoutMs refused mid-call");
        }
    }

    std::int32_t Make(Slot& slot) {
        std::int32_t* v = slot.values;
        switch (slot.op) {
            case Op::kConnect:
                return halvik_Session_Connect(slot.s, "127.0.0.1", server_.port());
            case Op::kStatus:
                return halvik_Session_GET_STATUS(slot.s, &v[0], &v[1]);
            case Op::kDevices:
                return halvik_Session_GET_DEVICES(slot.s, &v[0]);
            case Op::kDo:
                return halvik_Session_DO(slot.s, slot.behaviour->word);
            case Op::kWaveform:
                return halvik_Session_Get_WaveformData(slot.s, 'A', 4, slot.samples, 8, &v[0]);
            case Op::kRawSend:
                return halvik_Session_SendCmd(slot.s, "GET STATUS", 10);
            case Op::kRawWait:
                return halvik_Session_WaitCmdResp(slot.s, &v[0]);
            case Op::kBigSend:
                return halvik_Session_SendCmd(slot.s, g_big->data(), static_cast<std::int32_t>(g_big->size()));
            case Op::kNone:
                break;
        }
        return RC_UNEXPECTED;
    }

    void Call(Slot& slot) {
        const std::int32_t rc = Make(slot);
        if (Gone(slot)) return;
        if (rc == HALVIK_RC_IN_PROGRESS) {
            std::int32_t left = 0;
            halvik_Session_Wants(slot.s, &slot.events, &left);
            if (slot.events == 0) run_.Violation("in progress, waiting for nothing");
            slot.wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(left);
            return;
        }
        Judge(slot, rc);
    }

    void Judge(Slot& slot, std::int32_t rc) {
        ++run_.judged;
        const std::string what = std::string(OpName(slot.op)) + (slot.behaviour != nullptr ? slot.behaviour->word : "");
        if (!slot.buffers->Intact()) run_.Violation("written outside the host's buffers in " + what);
        const std::int32_t expected = Expected(slot);
        if (rc != expected) {
            run_.Violation(what + " gave " + std::to_string(rc) + ", not " + std::to_string(expected));
        }
        const std::int32_t* v = slot.values;
        if (rc == RC_OK && slot.op == Op::kStatus && Values(rc, {v[0], v[1]}) != "0 1 3") {
            run_.Violation("GET STATUS values " + Values(rc, {v[0], v[1]}));
        }
        if (rc == RC_OK && slot.op == Op::kDevices && v[0] != 2) run_.Violation("GET DEVICES counted a stale frame");
        if (slot.op == Op::kWaveform && (rc == RC_OK ? v[0] != 5 : v[0] < 0)) run_.Violation("waveform count");
        std::int32_t result = -1;
        const std::string text = LastErrorText(slot.s, &result);
        if (result != rc || (rc == RC_OK) != text.empty()) run_.Violation(what + " left LastError " + text);
        const Op done = slot.op;
        slot.op = Op::kNone;
        if (done == Op::kBigSend) g_big_in_flight = false;
        if (done == Op::kRawSend && rc == RC_OK) {
            slot.op = Op::kRawWait;
            Call(slot);
            return;
        }
        if (done == Op::kConnect) slot.connected = rc == RC_OK;
        if (rc != RC_OK && halvik_Session_Socket(slot.s) == -1) slot.connected = false;
        if (rc == RC_OK && slot.behaviour != nullptr && done == Op::kDo) {
            slot.duplicate_due = slot.behaviour == &kBehaviours[3];
            slot.deaf = slot.behaviour == &kBehaviours[10];
            slot.wake = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(500));
        }
        if (done == Op::kBigSend) {
            slot.deaf = false;
            slot.connected = false;
        }
        slot.behaviour = nullptr;
    }

    static std::int32_t Expected(const Slot& slot) {
        switch (slot.op) {
            case Op::kDo:
                return slot.behaviour->result;
            case Op::kBigSend:
                // The server took no bytes for the time-out, or the call limit came first.
                return slot.limited ? RC_TIMEOUT : RC_SOCKET_ERROR;
            default:
                return RC_OK;
        }
    }

    static const char* OpName(Op op) {
        static const char* const kNames[] = {
            "",        "Connect",     "GET STATUS",   "GET DEVICES", "DO ", "Get_WaveformData",
            "SendCmd", "WaitCmdResp", "a big SendCmd"};
        return kNames[static_cast<int>(op)];
    }

    // One poll over every session in a call, for at most the shortest wait.
    void Poll() {
        std::vector<pollfd> entries;
        std::vector<Slot*> waiting;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        for (Slot& slot : slots_) {
            if (slot.s == nullptr || slot.op == Op::kNone) continue;
            const short events = static_cast<short>(((slot.events & HALVIK_WANT_READ) != 0 ? POLLIN : 0) |
                                                    ((slot.events & HALVIK_WANT_WRITE) != 0 ? POLLOUT : 0));
            entries.push_back({static_cast<int>(halvik_Session_Socket(slot.s)), events, 0});
            waiting.push_back(&slot);
            if (slot.wake < until) until = slot.wake;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        ::poll(entries.data(), entries.size(), left.count() > 0 ? static_cast<int>(left.count()) : 0);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].revents != 0) waiting[i]->wake = std::chrono::steady_clock::time_point{};
        }
    }

    HostileServer& server_;
    HostileRun& run_;
    std::mt19937 random_;
    std::array<Slot, kSessions> slots_;
};

TEST(Hostile, ManySessionsInOnePollLoopGiveWhatEachServerBehaviourGives) {
    const std::int64_t blocks = mem::LiveBlocks();
    const int descriptors = OpenDescriptors();
    const std::string big(32 << 20, 'x');
    g_big = &big;
    for (const std::uint32_t seed : {1u, 2u}) {
        HostileRun run;
        g_run = &run;
        {
            HostileServer server;
            HostileLoop(server, run, seed).Drive();
        }
        g_run = nullptr;
        EXPECT_TRUE(run.violations.empty())
            << "seed " << seed << ": " << run.violations.size() << " violations, the first: " << run.violations.front();
        EXPECT_EQ(mem::LiveBlocks(), blocks) << "seed " << seed;
        EXPECT_EQ(OpenDescriptors(), descriptors) << "seed " << seed;
        std::printf("seed %u: %d calls judged, %d sessions destroyed from hooks, %d refusals seen by hooks\n", seed,
                    run.judged, run.destroyed_by_hooks, run.refusals_seen);
    }
    g_big = nullptr;
}

}  // namespace
}  // namespace halvik::testing

#endif  // !_WIN32
