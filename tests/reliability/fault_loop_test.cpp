// The fault loop: the workload of every export (export_workload.h) run
// again and again with one fault planned at its k-th point, k = 1, 2, ...
// until a run goes through without meeting it. The faults, one kind per
// test: the k-th allocation fails (only it, or every one from it on), or
// the k-th call of a socket operation meets one fault it can meet
// (socket_fault_table.h). Each kind runs over the blocking path, and over
// the non-blocking one: the workload's session made non-blocking, each call
// made again after a host's wait that goes past the socket table.
//
// At every point: no crash; no block, descriptor or socket held once the
// run is over (and LSan in the sanitizer build); calls before the fault
// give what an undisturbed run gives; the call that met it gives the
// documented result, connection state, cause and out-values, or, for a
// fault the platform deals with itself, exactly the undisturbed outcome;
// nothing is written outside the host's buffers; and the session is
// usable after: it reconnects, answers GET STATUS, and the rest of the
// workload gives the undisturbed outcomes again (with allocations failing
// from then on, each later call answers a known code with its failed
// out-values, and the sessions are tried once allocations succeed again).
//
// Points x kinds (Linux, debug build): 783 blocking over 22 kinds, about
// 402 non-blocking over 22 kinds (see the loop for why that varies); a
// session's command counts what waits before it sends, a point of its own. The
// three loops this one took over from had 1346: allocations 74 x 2 modes
// and 27 of the session interface, all blocking; socket faults 620
// blocking and 551 non-blocking, 280 of these the 32 exports again, which
// have no non-blocking path. Allocation failures over the non-blocking
// path, the session calls SetCallLimitMs, SetTrace, SetProgress, Socket
// and Wants, and the rest of the workload after a socket fault are new.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/allocator.h"
#include "export_workload.h"
#include "halvik.h"
#include "halvik_session.h"
#include "platform/socket_api.h"
#include "socket_fault_table.h"
#include "support/answering_server.h"
#include "support/default_session.h"
#include "support/descriptors.h"
#include "support/guarded_buffers.h"
#include "support/outcome_text.h"
#include "support/twin_calls.h"

namespace halvik::testing {
namespace {

using workload::Entry;
using workload::Use;

constexpr const char* kHost = "127.0.0.1";

// ---- the fault kinds ------------------------------------------------------------

struct FaultKind {
    std::string name;
    bool allocation;    // else the k-th call of `op` meets `fault`
    bool from_then_on;  // every allocation from the k-th on fails
    SocketOp op;
    Fault fault;
};

std::string Capitalised(const char* words) {
    std::string name;
    bool start = true;
    for (const char* c = words; *c != '\0'; ++c) {
        if (*c == ' ' || *c == '-') {
            start = true;
            continue;
        }
        name += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        start = false;
    }
    return name;
}

std::vector<FaultKind> FaultKinds() {
    std::vector<FaultKind> kinds = {
        {"AllocationSingle", true, false, SocketOp::kCreate, Fault::kNone},
        {"AllocationFromThenOn", true, true, SocketOp::kCreate, Fault::kNone},
    };
    for (const SocketOp op : {SocketOp::kCreate, SocketOp::kResolve, SocketOp::kConnect, SocketOp::kSend,
                              SocketOp::kWait, SocketOp::kCount, SocketOp::kReceive}) {
        for (const Fault fault : FaultsOf(op)) {
            kinds.push_back({Capitalised(NameOf(op)) + Capitalised(NameOf(fault)), false, false, op, fault});
        }
    }
    return kinds;
}

enum class Path { kBlocking, kNonBlocking };

void PrintTo(const FaultKind& kind, std::ostream* os) { *os << kind.name; }
void PrintTo(Path path, std::ostream* os) { *os << (path == Path::kBlocking ? "blocking" : "non-blocking"); }

// ---- the workload -----------------------------------------------------------------

struct Step {
    const Entry* entry;
    bool on_session;  // on the workload's session, else on the default one
};

// The blocking path runs the 32 on the default session, then the session
// interface. The default session has no other path: the non-blocking one
// runs the session interface alone.
std::vector<Step> WorkloadOf(Path path) {
    std::vector<Step> steps;
    if (path == Path::kBlocking) {
        for (const Entry& entry : workload::Entries()) {
            if (workload::RunsOnDefaultSession(entry)) steps.push_back({&entry, false});
        }
    }
    for (const Entry& entry : workload::Entries()) {
        if (workload::RunsOnOwnSession(entry)) steps.push_back({&entry, true});
    }
    return steps;
}

std::string Label(const Step& step) {
    const std::string name(step.entry->name);
    return step.on_session && !name.starts_with("Session_") ? "Session_" + name : name;
}

// The workload's session, between Session_Create's entry and Session_Destroy's.
halvik_session* g_own = nullptr;

const commands::Session* SessionOf(const Step& step) {
    if (!step.on_session) return &DefaultSession();
    return g_own != nullptr ? &g_own->session : nullptr;
}

bool IsConnected(const Step& step) {
    const commands::Session* session = SessionOf(step);
    return session != nullptr && session->connection.IsOpen();
}

struct Cause {
    std::int32_t result;
    std::int32_t os_error;
    std::string text;
};

// The session's LastError, or what the default session recorded.
Cause CauseOf(const Step& step, std::int32_t rc) {
    if (!step.on_session) {
        const Failure& failure = DefaultSession().failure;
        return {rc, failure.os_error, failure.text};
    }
    char text[300];
    std::int32_t os_error = 0, length = 0;
    const std::int32_t result = halvik_Session_LastError(g_own, &os_error, text, sizeof text, &length);
    return {result, os_error, length > 0 ? std::string(text, static_cast<std::size_t>(length)) : ""};
}

// A host's wait on a non-blocking session, past the socket table.
int g_host_waits = 0;
void WaitAsAHostWould(halvik_session* session) {
    ++g_host_waits;
    std::int32_t events = 0, left = 0;
    halvik_Session_Wants(session, &events, &left);
    if (events == 0) return;
    platform::NativeSocketOps().wait(halvik_Session_Socket(session), events, left, platform::WaitStyle::kPlain);
}

// The failed call's session connects again and answers; a session lost
// with a failed Session_Create is made again first.
void ExpectUsable(bool on_session, std::uint16_t port, const std::string& when) {
    if (on_session && g_own == nullptr) {
        ASSERT_EQ(halvik_Session_Create(&g_own), RC_OK) << when;
    }
    halvik_session* s = on_session ? g_own : nullptr;
    EXPECT_EQ(twin::Connect(s, kHost, port), RC_OK) << "reconnect" << when;
    std::int32_t script = 0, doing = 0;
    const std::int32_t rc = twin::GET_STATUS(s, &script, &doing);
    EXPECT_EQ(Values(rc, {script, doing}), "0 1 3") << "GET STATUS after the reconnect" << when;
}

// A failed call's out-values: those it sets at entry, the others as the
// host set them.
void ExpectFailedValues(const Step& step, const std::string& outcome, const std::string& when) {
    const std::string values = outcome.substr(std::min(outcome.find(' '), outcome.size()));
    const std::string_view failed = step.entry->failed;
    bool matched = false;
    for (std::size_t at = 0; at <= failed.size() && !matched;) {
        const std::size_t bar = std::min(failed.find('|', at), failed.size());
        matched = failed.substr(at, bar - at) == values;
        at = bar + 1;
    }
    EXPECT_TRUE(matched) << "out-values after the failure: " << outcome << ", not" << failed << when;
}

bool IsKnownResult(std::int32_t rc) {
    return (rc >= RC_OK && rc <= RC_ILLEGAL_CHARACTER) || (rc >= RC_OUT_OF_MEMORY && rc <= RC_RESPONSE_TOO_LARGE);
}

// ---- what a socket fault must leave ----------------------------------------------

// A wait for a writable socket is a connect's in this workload: its
// commands are too short to fill a send buffer.
bool FiredInConnect(const SocketFaultTable& table) {
    return table.FiredOp() == SocketOp::kConnect ||
           (table.FiredOp() == SocketOp::kWait && (table.FiredWaitEvents() & platform::kWritable) != 0);
}

// An interruption, a short count or a send buffer full for a moment is the
// platform's business, and so is a look without waiting (a non-blocking
// call's) that finds nothing: the library carries on as if nothing had
// happened.
bool ChangesNothing(Fault fault, const SocketFaultTable& table) {
    if (fault == Fault::kTimeout && table.FiredOp() == SocketOp::kWait) return table.FiredWaitMs() <= 0;
    return fault == Fault::kInterrupted || fault == Fault::kShortCount || fault == Fault::kWouldBlock;
}

struct Expected {
    std::int32_t rc;
    bool connected;
    std::string cause;  // how the cause text begins
    int os_error;
};

Expected ExpectedAfter(const Step& step, const FaultKind& kind, const SocketFaultTable& table, std::uint16_t port) {
    const std::string server = std::string(kHost) + ":" + std::to_string(port);
    const int injected = InjectedError(kind.op, kind.fault);
    // A session's command whose reply was not taken whole closes the
    // connection; the 32 and the raw exchange keep it.
    const bool closes = step.on_session && !workload::IsRaw(*step.entry);
    const std::string closed = closes ? "; connection closed" : "";
    switch (kind.op) {
        case SocketOp::kCreate:
            return {RC_OUT_OF_MEMORY, false, "cannot create a socket: ", injected};
        case SocketOp::kResolve:
            return {RC_SOCKET_ERROR, false, "cannot resolve host '127.0.0.1'", injected};
        case SocketOp::kConnect:
            return {RC_SOCKET_ERROR, false, "cannot connect to " + server + ": ", injected};
        case SocketOp::kSend:
            return {RC_SOCKET_ERROR, true, "cannot send to the server: ", injected};
        case SocketOp::kWait:
            if (FiredInConnect(table)) {
                if (kind.fault == Fault::kTimeout) {
                    return {RC_SOCKET_ERROR, false, "no answer from " + server + " within 2000 ms",
                            platform::TimedOutError()};
                }
                return {RC_SOCKET_ERROR, false, "cannot connect to " + server + ": ", injected};
            }
            if (kind.fault == Fault::kTimeout) return {RC_TIMEOUT, !closes, "no reply byte within 2000 ms" + closed, 0};
            return {RC_SOCKET_ERROR, !closes, "cannot wait for the reply: ", injected};
        case SocketOp::kCount:
            if (kind.fault == Fault::kPeerClosed) return {RC_SOCKET_ERROR, false, "server closed the connection", 0};
            return {RC_SOCKET_ERROR, !closes, "cannot count the reply bytes waiting: ", injected};
        case SocketOp::kReceive:
            if (kind.fault == Fault::kPeerClosed) return {RC_SOCKET_ERROR, false, "server closed the connection", 0};
            return {RC_SOCKET_ERROR, false, "cannot receive from the server: ", injected};
    }
    return {};
}

void ExpectSocketFaultLeft(const Step& step, const std::string& outcome, const FaultKind& kind,
                           const SocketFaultTable& table, std::uint16_t port, const std::string& when) {
    const Expected expected = ExpectedAfter(step, kind, table, port);
    const std::int32_t rc = std::stoi(outcome);
    EXPECT_EQ(rc, expected.rc) << outcome << when;
    EXPECT_EQ(IsConnected(step), expected.connected) << when;
    const Cause cause = CauseOf(step, rc);
    EXPECT_EQ(cause.result, rc) << when;
    EXPECT_EQ(cause.text.substr(0, expected.cause.size()), expected.cause) << cause.text << when;
    EXPECT_EQ(cause.os_error, expected.os_error) << cause.text << when;
}

// ---- what a failed allocation must leave ---------------------------------------

// What a call leaves of its session's reply, and the frames sent so far.
struct Snapshot {
    std::ptrdiff_t sends;
    std::int32_t payload_length;
    std::int32_t command_kind;
    std::int32_t lines;
};

Snapshot Take(const Step& step, const SocketFaultTable& table) {
    const std::ptrdiff_t sends = std::count(table.Trace().begin(), table.Trace().end(), SocketOp::kSend);
    const commands::Session* session = SessionOf(step);
    if (session == nullptr) return {sends, 0, -1, 0};
    return {sends, session->reply.PayloadLength(), session->parsed.GetCommandKind(), session->parsed.GetLineCount()};
}

// Which allocation failed, by the cause the call gives, and the state
// that goes with it: a command frame (that command not sent; when it was
// the call's first, nothing changed), the response storage (released; the
// 32 and the raw wait keep the connection and the reply waits to be
// taken), or the parse storage (the parsed reply emptied).
std::string ExpectOutOfMemoryLeft(const Step& step, const std::string& outcome, const Snapshot& before,
                                  const Snapshot& after, std::ptrdiff_t undisturbed_sends, bool retry,
                                  const std::string& when) {
    const Entry& entry = *step.entry;
    const bool creates = entry.name == "Session_Create";
    if (entry.use == Use::kHeld && !creates) {
        ADD_FAILURE() << Label(step) << " allocates, though it only reads what the session holds" << when;
        return "accessor";
    }
    const std::int32_t rc = std::stoi(outcome);
    EXPECT_EQ(rc, RC_OUT_OF_MEMORY) << outcome << when;
    if (creates) {
        EXPECT_EQ(g_own, nullptr) << "a session although its allocation failed" << when;
        return "session object";
    }
    const Cause cause = CauseOf(step, rc);
    EXPECT_EQ(cause.result, RC_OUT_OF_MEMORY) << when;
    EXPECT_EQ(cause.os_error, 0) << when;
    const bool connected = IsConnected(step);
    if (entry.name == "Connect") {
        EXPECT_EQ(cause.text, "out of memory for the connection") << when;
        EXPECT_FALSE(connected) << "connected although the connect failed" << when;
        return "connection object";
    }
    const std::ptrdiff_t sent = after.sends - before.sends;
    const bool parse_unchanged = after.command_kind == before.command_kind && after.lines == before.lines;
    if (cause.text.starts_with("out of memory for a command")) {
        EXPECT_TRUE(connected) << when;
        EXPECT_LT(sent, undisturbed_sends) << "the command went out" << when;
        if (sent == 0) {
            EXPECT_TRUE(parse_unchanged && after.payload_length == before.payload_length) << "changed" << when;
        } else {
            EXPECT_TRUE(after.payload_length > 0 && after.command_kind != -1) << "the last reply lost" << when;
        }
        return "command frame";
    }
    if (cause.text.starts_with("out of memory for a reply")) {
        const bool keeps = !step.on_session || workload::IsRaw(entry);
        EXPECT_EQ(after.payload_length, 0) << when;
        EXPECT_EQ(connected, keeps) << when;
        if (sent <= 1) {
            EXPECT_TRUE(parse_unchanged) << "the parsed reply changed" << when;
        }
        if (keeps && retry) {
            std::int32_t length = 0;
            EXPECT_EQ(twin::WaitCmdResp(step.on_session ? g_own : nullptr, &length), RC_OK) << when;
            EXPECT_GT(length, 0) << "the unread reply is lost" << when;
        }
        return "response storage";
    }
    if (cause.text.starts_with("out of memory for the reply")) {
        EXPECT_TRUE(connected) << when;
        EXPECT_TRUE(after.payload_length > 0 && after.command_kind == -1 && after.lines == 0)
            << "the parsed reply not emptied" << when;
        return "parse storage";
    }
    ADD_FAILURE() << "the cause names no allocation: " << cause.text << when;
    return "unknown";
}

// ---- one run ----------------------------------------------------------------------

// The fault planned; k 0 plans none.
struct Point {
    Path path;
    const FaultKind* kind;
    std::uint64_t k;
};

struct Allocations {
    std::uint64_t k;
    bool from_then_on;
    bool failed = false;
};

bool FailPlanned(std::uint64_t serial, std::size_t, void* context) {
    auto* plan = static_cast<Allocations*>(context);
    const bool fail = plan->k != 0 && (plan->from_then_on ? serial >= plan->k : serial == plan->k);
    plan->failed = plan->failed || fail;
    return fail;
}

struct RunResult {
    bool met = false;
    std::string allocation;             // which one failed, for the tally
    std::vector<std::ptrdiff_t> sends;  // frames each step sent
    // Its points: the allocations asked for, and the socket calls made.
    std::uint64_t allocations = 0;
    std::vector<SocketOp> socket_calls;
};

// The points of a kind that a run reached.
std::uint64_t PointsOf(const FaultKind& kind, const RunResult& run) {
    if (kind.allocation) return run.allocations;
    return static_cast<std::uint64_t>(std::count(run.socket_calls.begin(), run.socket_calls.end(), kind.op));
}

// Checks what the call that met the fault left; true when it went on as
// if nothing had happened.
bool ExpectFaultLeft(const Step& step, const std::string& outcome, const Point& point, const SocketFaultTable& table,
                     const Snapshot& before, const Snapshot& after, std::ptrdiff_t undisturbed_sends,
                     std::uint16_t port, const std::string& label, std::string* allocation) {
    const FaultKind& kind = *point.kind;
    if (kind.allocation) {
        *allocation = ExpectOutOfMemoryLeft(step, outcome, before, after, undisturbed_sends, !kind.from_then_on, label);
        return false;
    }
    if (kind.fault == Fault::kInterrupted) {
        EXPECT_GE(table.Interruptions(), 1) << "nothing interrupted" << label;
    }
    // A count of nothing is checked by a look without waiting, which finds
    // the reply there.
    const bool looked_again =
        kind.op == SocketOp::kCount && kind.fault == Fault::kPeerClosed && outcome == step.entry->undisturbed;
    if (ChangesNothing(kind.fault, table) || looked_again) {
        EXPECT_EQ(outcome, step.entry->undisturbed) << label;
        return true;
    }
    ExpectSocketFaultLeft(step, outcome, kind, table, port, label);
    return false;
}

// Runs the workload once with the point's fault planned (k 0: none), and
// checks each call as it goes; `undisturbed` holds what the run that
// planned none sent.
RunResult RunWorkload(const std::vector<Step>& steps, const Point& point, std::uint16_t port,
                      const RunResult* undisturbed, const std::string& when) {
    const bool allocation = point.kind != nullptr && point.kind->allocation;
    const bool from_then_on = allocation && point.kind->from_then_on;
    RunResult result;
    SocketFaultTable table;
    if (point.kind != nullptr && !allocation) table.Plan(point.kind->op, point.k, point.kind->fault);
    Allocations allocations{allocation ? point.k : 0, from_then_on};
    mem::SetFailureHook(FailPlanned, &allocations);
    const auto met = [&] { return allocation ? allocations.failed : table.Fired(); };

    bool failing = false;   // allocations fail from then on
    bool skipping = false;  // the entries that follow one that did not do as undisturbed
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const Entry& entry = *step.entry;
        const std::string label = " in " + Label(step) + when;
        skipping = skipping && entry.follows;
        if (skipping || (step.on_session && g_own == nullptr && entry.name != "Session_Create")) {
            result.sends.push_back(0);
            continue;
        }
        GuardedBuffers buffers;
        workload::Host host{step.on_session ? g_own : nullptr, &g_own, port, point.path == Path::kNonBlocking, buffers};
        const bool met_before = met();
        const Snapshot before = Take(step, table);
        const std::string outcome = entry.run(host);
        const Snapshot after = Take(step, table);
        result.sends.push_back(after.sends - before.sends);
        EXPECT_TRUE(buffers.Intact()) << "written outside the host's buffers" << label;
        skipping = outcome != entry.undisturbed;
        if (failing) {
            if (entry.use == Use::kConnection) {
                const std::int32_t rc = std::stoi(outcome);
                EXPECT_TRUE(IsKnownResult(rc)) << outcome << label;
                if (rc != RC_OK) ExpectFailedValues(step, outcome, label);
            }
            continue;
        }
        if (met_before || !met()) {
            EXPECT_EQ(outcome, entry.undisturbed) << label;
            continue;
        }
        result.met = true;
        if (ExpectFaultLeft(step, outcome, point, table, before, after, undisturbed->sends[i], port, label,
                            &result.allocation)) {
            continue;
        }
        ExpectFailedValues(step, outcome, label);
        const int connections = (Connected() ? 1 : 0) + (g_own != nullptr && g_own->session.connection.IsOpen());
        EXPECT_EQ(table.OpenSockets(), connections) << "sockets held beside the connections" << label;
        failing = from_then_on;
        if (!failing) ExpectUsable(step.on_session, port, " after the fault" + label);
    }
    result.allocations = mem::RequestCount();
    result.socket_calls = table.Trace();
    mem::SetFailureHook(nullptr, nullptr);
    if (failing) {
        if (point.path == Path::kBlocking) ExpectUsable(false, port, " once allocations succeed again" + when);
        ExpectUsable(true, port, " once allocations succeed again" + when);
    }
    halvik_Session_Destroy(g_own);
    g_own = nullptr;
    halvik_Disconnect();
    halvik_Set_Timeout(5);
    EXPECT_EQ(table.OpenSockets(), 0) << "a socket left open" << when;
    return result;
}

// ---- the loop ---------------------------------------------------------------------

class FaultLoopTest : public ::testing::TestWithParam<std::tuple<Path, FaultKind>> {
protected:
    void SetUp() override {
        twin::g_wait_in_progress = std::get<Path>(GetParam()) == Path::kNonBlocking ? WaitAsAHostWould : nullptr;
    }
    void TearDown() override { twin::g_wait_in_progress = nullptr; }
};

TEST_P(FaultLoopTest, EveryPointMeetsTheFault) {
    const auto& [path, kind] = GetParam();
    AnsweringServer server(workload::Answers());
    const std::vector<Step> steps = WorkloadOf(path);
    ReleaseReplies();
    const std::int64_t blocks = mem::LiveBlocks();
    const int descriptors = OpenDescriptors();
    const auto expect_nothing_held = [&](const std::string& when) {
        EXPECT_TRUE(server.WaitAllClosed()) << "a connection left open" << when;
        ReleaseReplies();
        EXPECT_EQ(mem::LiveBlocks(), blocks) << "a block leaked" << when;
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor leaked" << when;
    };

    g_host_waits = 0;
    const RunResult undisturbed = RunWorkload(steps, {path, nullptr, 0}, server.port(), nullptr, " (undisturbed)");
    expect_nothing_held(" (undisturbed)");
    ASSERT_FALSE(HasFailure()) << "the workload fails undisturbed";
    if (path == Path::kNonBlocking) {
        ASSERT_GT(g_host_waits, 0) << "no call of the non-blocking path waited for its host";
    }

    // A non-blocking raw wait counts before it waits: whether its reply
    // has come by then decides whether it counts once, or counts, looks
    // and counts again. So that path's count and wait points may be one
    // more or fewer from run to run. The loop ends at the first k a run
    // does not reach, and each point is judged by the call that met it,
    // not by its place in the undisturbed run.
    std::uint64_t points = 0;
    std::map<std::string, int> allocations;
    for (std::uint64_t k = 1;; ++k) {
        ASSERT_LT(k, 5000u) << "the workload never runs through untouched";
        const std::string when = " (" + kind.name + " at point " + std::to_string(k) + ")";
        const RunResult run = RunWorkload(steps, {path, &kind, k}, server.port(), &undisturbed, when);
        expect_nothing_held(when);
        if (!run.met) break;
        ++points;
        if (kind.allocation) ++allocations[run.allocation];
        if (HasFailure()) break;
    }
    std::string tally;
    for (const auto& [what, count] : allocations) tally += "; " + what + " " + std::to_string(count);
    std::printf("%s %s: %llu points%s\n", path == Path::kBlocking ? "blocking" : "non-blocking", kind.name.c_str(),
                static_cast<unsigned long long>(points), tally.c_str());
    RecordProperty("points", static_cast<int>(points));
    // Every point the undisturbed run reached met the fault, give or take
    // the non-blocking path's one.
    const std::uint64_t reached = PointsOf(kind, undisturbed);
    if (path == Path::kBlocking) {
        EXPECT_EQ(points, reached) << "points that did not meet the fault";
    } else {
        EXPECT_LE(points, reached + 1) << "points that did not meet the fault";
        EXPECT_GE(points + 1, reached) << "points that did not meet the fault";
    }
    // The non-blocking path's own waits are only its looks when a raw
    // wait finds no reply yet: there may be none.
    const bool may_miss = path == Path::kNonBlocking && !kind.allocation && kind.op == SocketOp::kWait;
    if (!may_miss) {
        EXPECT_GE(points, 1u) << "the fault was never met";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultLoopTest,
                         ::testing::Combine(::testing::Values(Path::kBlocking, Path::kNonBlocking),
                                            ::testing::ValuesIn(FaultKinds())),
                         [](const auto& named) {
                             const bool blocking = std::get<Path>(named.param) == Path::kBlocking;
                             return (blocking ? "Blocking_" : "NonBlocking_") + std::get<FaultKind>(named.param).name;
                         });

}  // namespace
}  // namespace halvik::testing
