// Every socket operation the library makes, made to meet every fault it can
// meet, one at a time, in the manner of SQLite's I/O-error tests: the first
// call of each operation, then the second, and so on, over a workload of
// every family of exports, the 32 and the session interface.
//
// A failure, a closed peer or a time-out must give the documented result,
// leave the connection open or closed as documented and name its cause;
// an interruption or a short count must change nothing at all. After every
// injection no block and no descriptor is held, and once connected again
// the session answers as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "halvik.h"
#include "halvik_session.h"
#include "platform/socket_api.h"
#include "socket_fault_table.h"
#include "support/answering_server.h"
#include "support/default_session.h"
#include "support/descriptors.h"
#include "support/outcome_text.h"
#include "support/scripted_server.h"
#include "support/twin_calls.h"

namespace halvik::testing {
namespace {

// The samples are two's complement hex of the width given in BLOCK. Wave 4 has 12 bits, so 800,
// FFF and 005 read as -2048, -1 and 5, and its second block adds 1 and -1. Wave 5 has 24 bits, so
// 800000 reads as -8388608, which only the 32-bit calls can hold. The expected outcomes in the
// test follow from these lines, so change both together.
const AnsweringServer::Answers kAnswers = {
    {"GET STATUS", "OK GET STATUS SCRIPT=RUN DO=IDLE"},
    {"GET DEVICES", Lines({"OK GET DEVICES COUNT=2", "DEV1=scope:A:ready", "DEV2=probe:B:idle"})},
    {"GET LOG today", Lines({"OK GET LOG COUNT=1", "LOG1=boot", ">first line", ">second line"})},
    {"RESET", "OK RESET"},
    {"EXIT", "OK EXIT"},
    {"DO MEASURE 3", "OK DO"},
    {"DO FAIL", "ERROR Device busy\r\nretry later"},
    {"FILE OPEN data/a.txt", "OK FILE"},
    {"FILE OPEN old.txt", "WARNING careful"},
    {"SCRIPT SOURCE main.scr", "OK SCRIPT"},
    {"SCRIPT PAUSE", "OK SCRIPT"},
    {"DEV A GET EVENT FIRST",
     Lines({"OK DEV EVENT=12", "TYPE=3:ALPHA", "TIME=1:2:3:4:5:6:7.5", "WAVE=4:2", ">A1=10", ">B2 = xyz"})},
    {"DEV A GET WAVEINFO 4", Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=2"})},
    {"DEV A GET WAVEBLOCK 4 1", Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005"})},
    {"DEV A GET WAVEBLOCK 4 2", Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:0", ">001FFF"})},
    {"DEV A GET WAVEINFO 5", Lines({"OK DEV WAVEINFO=5", "INFO=0.5:4:1:0:24:0", "BLOCKS=2"})},
    {"DEV A GET WAVEBLOCK 5 1", Lines({"OK DEV WAVEBLOCK=5:1", "BLOCK=2:24:FFFF", ">800000 7FFFFF"})},
    {"DEV A GET WAVEBLOCK 5 2", Lines({"OK DEV WAVEBLOCK=5:2", "BLOCK=2:24:0", ">FFFFFF 000001"})},
    {"GET TIME", "OK GET TIME=12:34:56"},
};

// The workload's own session; the 32 exports act on the default one.
halvik_session* g_own = nullptr;

// One step of the workload. The label is more than a name for messages: IsRaw goes by its ending,
// and the test looks up undisturbed outcomes by it.
struct Call {
    std::string label;
    bool own_session;
    std::function<std::string()> run;  // the result code, then the values
};

// Puts the code, the count and then each sample into one text, as in "0 5 -2048 -1 5 1 -1" for
// five samples. The loop trusts the reported count, so the caller's buffer must hold at least that
// many.
template <typename Sample>
std::string SampleValues(std::int32_t rc, const Sample* samples, std::int32_t count) {
    std::string text = Values(rc, {count});
    for (std::int32_t i = 0; i < count; ++i) text += " " + std::to_string(samples[i]);
    return text;
}

// The calls of every family, through the 32 exports (own false) or through
// their twins on the workload's own session.
std::vector<Call> FamilyCalls(std::uint16_t port, bool own) {
    // Reads g_own when a call runs, not when the list is built: at that time the session does not
    // exist yet, and a pointer copied then would stay null for the whole workload.
    const auto s = [own] { return own ? g_own : nullptr; };
    const std::string prefix = own ? "Session_" : "";
    const auto call = [&](const char* label, std::function<std::string()> run) {
        return Call{prefix + label, own, std::move(run)};
    };
    // The order is part of the test. Calls that read details follow the call that fetched them,
    // the error and warning texts follow the DO and FILE_OPEN that cause them, and SendCmd,
    // WaitCmdResp, Get_RespLen and Get_Response share one exchange. Disconnect must stay last,
    // since Workload takes the last element off and puts it back later.
    return {
        call("Connect", [=] { return Values(twin::Connect(s(), "127.0.0.1", port)); }),
        call("GET_STATUS",
             [=] {
                 // Set to 0 beforehand, so that a call that fails without writing them still gives
                 // a defined outcome text.
                 std::int32_t script = 0, doing = 0;
                 const std::int32_t rc = twin::GET_STATUS(s(), &script, &doing);
                 return Values(rc, {script, doing});
             }),
        call("GET_DEVICES",
             [=] {
                 std::int32_t count = 0;
                 const std::int32_t rc = twin::GET_DEVICES(s(), &count);
                 return Values(rc, {count});
             }),
        call("Get_DeviceInfo",
             [=] {
                 std::int32_t identifier = 0, copied = 0;
                 char text[32];
                 // Asks for the second device of the list that GET_DEVICES fetched just before,
                 // which has two.
                 const std::int32_t rc = twin::Get_DeviceInfo(s(), 2, &identifier, text, 32, &copied);
                 return Values(rc, {identifier}) + Text(text, copied);
             }),
        call("GET_LOG",
             [=] {
                 std::int32_t count = 0;
                 const std::int32_t rc = twin::GET_LOG(s(), "today", &count);
                 return Values(rc, {count});
             }),
        call("Get_LogInfo",
             [=] {
                 std::int32_t contents = 0, copied = 0;
                 char text[32];
                 const std::int32_t rc = twin::Get_LogInfo(s(), 1, text, 32, &contents, &copied);
                 return Values(rc, {contents}) + Text(text, copied);
             }),
        call("Get_LogContents",
             [=] {
                 std::int32_t copied = 0;
                 char text[64];
                 const std::int32_t rc = twin::Get_LogContents(s(), 1, text, 64, &copied);
                 return Values(rc) + Text(text, copied);
             }),
        call("RESET", [=] { return Values(twin::RESET(s())); }),
        call("EXIT", [=] { return Values(twin::EXIT(s())); }),
        call("DO", [=] { return Values(twin::DO(s(), "MEASURE 3")); }),
        call("FILE_OPEN", [=] { return Values(twin::FILE_OPEN(s(), "data/a.txt")); }),
        call("SCRIPT_SOURCE", [=] { return Values(twin::SCRIPT_SOURCE(s(), "main.scr")); }),
        call("SCRIPT_Ctrl", [=] { return Values(twin::SCRIPT_Ctrl(s(), SA_PAUSE)); }),
        call("DO (error)", [=] { return Values(twin::DO(s(), "FAIL")); }),
        call("Get_ERROR_Msg",
             [=] {
                 std::int32_t written = 0;
                 char text[64];
                 const std::int32_t rc = twin::Get_ERROR_Msg(s(), text, 64, &written);
                 return Values(rc) + Text(text, written);
             }),
        call("FILE_OPEN (warning)", [=] { return Values(twin::FILE_OPEN(s(), "old.txt")); }),
        call("Get_WARNING_Msg",
             [=] {
                 std::int32_t written = 0;
                 char text[64];
                 const std::int32_t rc = twin::Get_WARNING_Msg(s(), text, 64, &written);
                 return Values(rc) + Text(text, written);
             }),
        call("DEV_GET_EVENT",
             [=] {
                 std::int32_t event = 0, type = 0, length = 0;
                 char text[16];
                 const std::int32_t rc = twin::DEV_GET_EVENT(s(), 'A', ES_FIRST, &event, &type, text, 16, &length);
                 return Values(rc, {event, type}) + Text(text, length);
             }),
        call("Get_EventTime",
             [=] {
                 std::int32_t t[6] = {};
                 double real = 0;
                 const std::int32_t rc = twin::Get_EventTime(s(), &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &real);
                 // Scaled by ten to compare as a whole number: 7.5 becomes 75, with no formatting
                 // of doubles involved.
                 return Values(rc, {t[0], t[1], t[2], t[3], t[4], t[5], static_cast<long long>(real * 10)});
             }),
        call("Get_EventWaveInfo",
             [=] {
                 std::int32_t first = 0, second = 0;
                 const std::int32_t rc = twin::Get_EventWaveInfo(s(), &first, &second);
                 return Values(rc, {first, second});
             }),
        call("Get_EventNumFields",
             [=] {
                 std::int32_t fields = 0;
                 const std::int32_t rc = twin::Get_EventNumFields(s(), &fields);
                 return Values(rc, {fields});
             }),
        call("Get_EventFieldName",
             [=] {
                 std::int32_t copied = 0;
                 char name[16];
                 const std::int32_t rc = twin::Get_EventFieldName(s(), 2, name, 15, &copied);
                 return Values(rc) + Text(name, copied);
             }),
        call("Get_EventFieldValue",
             [=] {
                 std::int32_t copied = 0;
                 char value[16];
                 // The event's reply spells this field B2; asking for b2 takes the lookup through
                 // a difference in case.
                 const std::int32_t rc = twin::Get_EventFieldValue(s(), "b2", value, 15, &copied);
                 return Values(rc) + Text(value, copied);
             }),
        call("DEV_GET_WAVEINFO",
             [=] {
                 double a = 0, c = 0, d = 0;
                 std::int32_t b = 0, e = 0, f = 0, blocks = 0;
                 const std::int32_t rc = twin::DEV_GET_WAVEINFO(s(), 'A', 4, &a, &b, &c, &d, &e, &f, &blocks);
                 // A factor of 100 makes the fractions in the scripted INFO line whole: 0.5, 1.25
                 // and 2.5 become 50, 125 and 250, so the cast cuts nothing off.
                 return Values(rc, {static_cast<long long>(a * 100), b, static_cast<long long>(c * 100),
                                    static_cast<long long>(d * 100), e, f, blocks});
             }),
        call("DEV_GET_WAVEBLOCK",
             [=] {
                 std::int16_t samples[8] = {};
                 std::int32_t count = 0;
                 const std::int32_t rc = twin::DEV_GET_WAVEBLOCK(s(), 'A', 4, 1, samples, 8, &count);
                 return SampleValues(rc, samples, count);
             }),
        call("Get_WaveformData",
             [=] {
                 // Room for ten, while the two blocks of wave 4 bring 3 + 2 = 5 samples. This one
                 // call fetches the whole waveform and so makes several exchanges, each with its
                 // own points for a fault.
                 std::int16_t samples[10] = {};
                 std::int32_t count = 0;
                 const std::int32_t rc = twin::Get_WaveformData(s(), 'A', 4, samples, 10, &count);
                 return SampleValues(rc, samples, count);
             }),
        call("SendCmd", [=] { return Values(twin::SendCmd(s(), "GET TIME", 8)); }),
        call("WaitCmdResp",
             [=] {
                 // Takes the reply to the SendCmd before it; the two calls after this one read
                 // that same reply.
                 std::int32_t length = 0;
                 const std::int32_t rc = twin::WaitCmdResp(s(), &length);
                 return Values(rc, {length});
             }),
        call("Get_RespLen", [=] { return Values(twin::Get_RespLen(s())); }),
        call("Get_Response",
             [=] {
                 std::int32_t copied = 0;
                 char text[64];
                 const std::int32_t rc = twin::Get_Response(s(), text, 64, &copied);
                 return Values(rc) + Text(text, copied);
             }),
        call("Disconnect",
             [=] {
                 // There is no code to pass on, so a fixed 0 stands for the outcome.
                 twin::Disconnect(s());
                 return Values(0);
             }),
    };
}

// The library's own calls, and what only the session interface has: its
// session, the time-out in milliseconds, 32-bit samples and the last error.
std::vector<Call> Workload(std::uint16_t port, bool non_blocking) {
    // The limit of 2 set here and the 2000 ms set on the own session must stay equal:
    // ExpectedAfter spells out "2000 ms" in the cause text for both.
    std::vector<Call> calls = {
        {"Set_Timeout", false, [] { return Values(halvik_Set_Timeout(2)); }},
        {"Get_FuncErrorMsg", false,
         [] {
             char text[40];
             std::int32_t length = 0;
             const std::int32_t result = halvik_Get_FuncErrorMsg(RC_TIMEOUT, text, sizeof text, &length);
             return Values(result) + Text(text, length);
         }},
        {"Get_Version", false,
         [] {
             std::int32_t major = 0, minor = 0;
             halvik_Get_Version(&major, &minor);
             return Values(0, {major, minor});
         }},
    };
    const std::vector<Call> exports = FamilyCalls(port, false);
    calls.insert(calls.end(), exports.begin(), exports.end());
    // From here on g_own is set, and the calls built with own true find it there when they run.
    calls.push_back({"Session_Create", true, [] { return Values(halvik_Session_Create(&g_own)); }});
    // Switched before the session's first Connect, so that its connect too runs in the
    // non-blocking way.
    if (non_blocking) {
        calls.push_back({"Session_SetNonBlocking", true, [] { return Values(halvik_Session_SetNonBlocking(g_own, 1)); }});
    }
    calls.push_back({"Session_SetTimeoutMs", true, [] { return Values(halvik_Session_SetTimeoutMs(g_own, 2000)); }});
    const std::vector<Call> twins = FamilyCalls(port, true);
    // The calls below still need the connection, so the disconnect is held back and added after
    // them as twins.back().
    calls.insert(calls.end(), twins.begin(), twins.end() - 1);  // all but the disconnect
    const std::vector<Call> own = {
        {"Session_DEV_GET_WAVEBLOCK32", true,
         [] {
             // Wave 5 has blocks of two samples each, so four places are more than enough for the
             // one block asked for.
             std::int32_t samples[4] = {}, count = 0;
             const std::int32_t rc =
                 twin::Resumed(g_own, halvik_Session_DEV_GET_WAVEBLOCK32, 'A', 5, 1, samples, 4, &count);
             return SampleValues(rc, samples, count);
         }},
        {"Session_Get_WaveformData32", true,
         [] {
             std::int32_t samples[8] = {}, count = 0;
             const std::int32_t rc =
                 twin::Resumed(g_own, halvik_Session_Get_WaveformData32, 'A', 5, samples, 8, &count);
             return SampleValues(rc, samples, count);
         }},
        {"Session_LastError", true,
         [] {
             // Starts at -1, so an error number that was never written shows up as different from
             // a reported 0.
             std::int32_t os_error = -1, length = 0;
             char text[64];
             const std::int32_t rc = halvik_Session_LastError(g_own, &os_error, text, sizeof text, &length);
             return Values(rc, {os_error}) + Text(text, length);
         }},
        twins.back(),
        {"Session_Destroy", true,
         [] {
             halvik_Session_Destroy(g_own);
             // RunWorkload destroys g_own once more when it cleans up, and IsConnected looks at
             // it; both must find null here, not a freed session.
             g_own = nullptr;
             return Values(0);
         }},
    };
    calls.insert(calls.end(), own.begin(), own.end());
    return calls;
}

// ---- what a fault must leave ------------------------------------------------

struct Expected {
    // The outcome after a fault that was not absorbed. The cause is compared only as far as this
    // text goes, because the platform's own wording for the error may follow.
    std::int32_t rc;
    bool connected;
    std::string cause;  // how the cause text begins
    int os_error;
};

bool IsRaw(const Call& call) {
    // Matching the ending covers both forms of a label, "SendCmd" and "Session_SendCmd".
    return call.label.ends_with("SendCmd") || call.label.ends_with("WaitCmdResp");
}

// A wait for a writable socket is a connect's in this workload: its
// commands are too short to fill a send buffer.
bool FiredInConnect(const SocketFaultTable& table) {
    return table.FiredOp() == SocketOp::kConnect ||
           (table.FiredOp() == SocketOp::kWait && (table.FiredWaitEvents() & platform::kWritable) != 0);
}

// Gives the documented result for one fault, chosen by the socket operation it struck, by whether
// a wait belonged to a connect or to a reply, and by whose session made the call. The table must
// already have fired, as its record of the wait is read here.
Expected ExpectedAfter(const Call& call, SocketOp op, Fault fault, const SocketFaultTable& table,
                       std::uint16_t port) {
    const std::string server = "127.0.0.1:" + std::to_string(port);
    const int injected = InjectedError(op, fault);
    // A session's command whose reply was not taken whole closes the
    // connection; the 32 and the raw exchange keep it.
    const bool closes = call.own_session && !IsRaw(call);
    // Only the time-out of a reply is expected with this ending; for the other faults it is the
    // connected flag that tells whether the connection was closed.
    const std::string closed = closes ? "; connection closed" : "";
    switch (op) {
        // The first three operations belong to making a connection, so none of their failures
        // leaves one behind.
        case SocketOp::kCreate: return {RC_OUT_OF_MEMORY, false, "cannot create a socket: ", injected};
        case SocketOp::kResolve: return {RC_SOCKET_ERROR, false, "cannot resolve host '127.0.0.1'", injected};
        case SocketOp::kConnect: return {RC_SOCKET_ERROR, false, "cannot connect to " + server + ": ", injected};
        // A failed send keeps the connection for both kinds of session, whatever closes says.
        case SocketOp::kSend: return {RC_SOCKET_ERROR, true, "cannot send to the server: ", injected};
        case SocketOp::kWait:
            // A wait that failed inside a connect has no connection to keep, and its time-out
            // counts as a socket error with the platform's own timed-out number. A time-out while
            // waiting for a reply has a code of its own, RC_TIMEOUT, and error number 0.
            if (FiredInConnect(table)) {
                if (fault == Fault::kTimeout) {
                    return {RC_SOCKET_ERROR, false, "no answer from " + server + " within 2000 ms",
                            platform::TimedOutError()};
                }
                return {RC_SOCKET_ERROR, false, "cannot connect to " + server + ": ", injected};
            }
            if (fault == Fault::kTimeout) return {RC_TIMEOUT, !closes, "no reply byte within 2000 ms" + closed, 0};
            return {RC_SOCKET_ERROR, !closes, "cannot wait for the reply: ", injected};
        case SocketOp::kCount:
            // A closed peer ends the connection for every kind of call and carries no error
            // number, as the platform reported none. The same holds for a receive below.
            if (fault == Fault::kPeerClosed) return {RC_SOCKET_ERROR, false, "server closed the connection", 0};
            return {RC_SOCKET_ERROR, !closes, "cannot count the reply bytes waiting: ", injected};
        case SocketOp::kReceive:
            if (fault == Fault::kPeerClosed) return {RC_SOCKET_ERROR, false, "server closed the connection", 0};
            // A receive that fails closes the connection even for the 32 and the raw exchange,
            // unlike a failed wait or count, which leaves theirs open.
            return {RC_SOCKET_ERROR, false, "cannot receive from the server: ", injected};
    }
    return {};
}

// An interruption, a short count or a send buffer full for a moment is the
// platform's business, and so is a wait without a time limit that wakes
// early: the library carries on as if nothing had happened.
bool ChangesNothing(Fault fault, const SocketFaultTable& table) {
    // A look without waiting (a non-blocking call's) that finds nothing is
    // no time-out either.
    if (fault == Fault::kTimeout && table.FiredOp() == SocketOp::kWait) return table.FiredWaitMs() <= 0;
    return fault == Fault::kInterrupted || fault == Fault::kShortCount || fault == Fault::kWouldBlock;
}

bool IsConnected(const Call& call) {
    if (!call.own_session) return Connected();
    // The session exists only between Session_Create and Session_Destroy, so null has to count as
    // not connected.
    return g_own != nullptr && g_own->session.connection.IsOpen();
}

struct Cause {
    std::int32_t result;
    std::int32_t os_error;
    std::string text;
};

// The session interface's LastError, or what the default session recorded.
Cause CauseOf(const Call& call, std::int32_t rc) {
    // The default session's record is read here for its error number and text only, so result
    // simply repeats rc; the comparison of result with rc has meaning for the own session.
    if (!call.own_session) {
        const Failure& failure = DefaultSession().failure;
        return {rc, failure.osError, failure.text};
    }
    char text[300];
    std::int32_t os_error = 0, length = 0;
    const std::int32_t result = halvik_Session_LastError(g_own, &os_error, text, sizeof text, &length);
    // Built from the reported length, and only when it is above 0: a negative one cast to size_t
    // would ask for a huge string.
    return {result, os_error, length > 0 ? std::string(text, static_cast<std::size_t>(length)) : ""};
}

void ExpectDocumentedFailure(const Call& call, const std::string& outcome, SocketOp op, Fault fault,
                             std::uint16_t port, const SocketFaultTable& table, const std::string& when) {
    const Expected expected = ExpectedAfter(call, op, fault, table, port);
    // Each outcome begins with the result code, and stoi stops at the first space, so "0 1 3"
    // gives 0.
    const std::int32_t rc = std::stoi(outcome);
    EXPECT_EQ(rc, expected.rc) << outcome << when;
    EXPECT_EQ(IsConnected(call), expected.connected) << when;
    // At most two connections can be open, one for each session. If a failed connect kept its
    // socket, the table would count one more than this sum.
    const int connections = (Connected() ? 1 : 0) + (g_own != nullptr && g_own->session.connection.IsOpen());
    EXPECT_EQ(table.OpenSockets(), connections) << "sockets held beside the connections" << when;
    const Cause cause = CauseOf(call, rc);
    EXPECT_EQ(cause.result, rc) << when;
    // substr stops at the end of a shorter text, so a cause that is too short or empty is reported
    // as a mismatch and throws nothing.
    EXPECT_EQ(cause.text.substr(0, expected.cause.size()), expected.cause) << cause.text << when;
    EXPECT_EQ(cause.os_error, expected.os_error) << cause.text << when;
}

// Connects the failed call's session again: it must answer.
void ExpectReconnectWorks(const Call& call, std::uint16_t port, const std::string& when) {
    // After some faults the old connection is still open, so this also covers a Connect on a
    // session that is already connected. The answer "0 1 3" is the code 0 followed by the values
    // for RUN and IDLE in the scripted status reply.
    std::int32_t script = 0, doing = 0;
    std::int32_t connected, rc;
    if (call.own_session) {
        connected = twin::Connect(g_own, "127.0.0.1", port);
        rc = twin::GET_STATUS(g_own, &script, &doing);
    } else {
        connected = halvik_Connect("127.0.0.1", port);
        rc = halvik_GET_STATUS(&script, &doing);
    }
    EXPECT_EQ(connected, RC_OK) << "reconnect" << when;
    EXPECT_EQ(Values(rc, {script, doing}), "0 1 3") << "the call after the reconnect" << when;
}

// ---- running the workload ---------------------------------------------------

struct Plan {
    // Names the one call to disturb: the call-th use of op, counted from 1 for each operation
    // separately.
    SocketOp op = SocketOp::kCreate;
    std::uint64_t call = 0;  // 0: no fault
    Fault fault = Fault::kNone;
};

struct WorkloadRun {
    // Outcome i belongs to workload call i. After a fault that failed a call the list ends with
    // that call, so it can be shorter than the workload.
    std::vector<std::string> outcomes;
    std::vector<SocketOp> trace;
    int failed_call = -1;  // the workload call during which the fault came
    int interruptions = 0;
    bool changed_nothing = false;
};

// Runs the workload with one fault planned; after a fault that fails the
// call, checks what it left, reconnects and stops there.
WorkloadRun RunWorkload(const std::vector<Call>& calls, const Plan& plan, std::uint16_t port,
                        const std::string& when, const WorkloadRun* golden = nullptr) {
    WorkloadRun run;
    {
        // The clean-up stays inside this block with the table, because the number of open sockets,
        // the trace and the interruptions are all read from it afterwards.
        SocketFaultTable table;
        table.Plan(plan.op, plan.call, plan.fault);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            run.outcomes.push_back(calls[i].run());
            // The first call after which the table has fired is the one that met the fault. Once
            // it is recorded, the later calls only add their outcomes.
            if (!table.Fired() || run.failed_call >= 0) continue;
            run.failed_call = static_cast<int>(i);
            // A non-blocking call counts before it has waited: nothing
            // waiting may be the truth, and the call goes on undisturbed.
            const bool counted_too_soon = twin::wait_in_progress != nullptr && plan.op == SocketOp::kCount &&
                                          plan.fault == Fault::kPeerClosed && golden != nullptr &&
                                          run.outcomes.back() == golden->outcomes[i];
            // An early count is excused only if the outcome equals the undisturbed one. If it
            // differs, the call goes through the full check of a failure like any other.
            if (ChangesNothing(plan.fault, table) || counted_too_soon) {
                run.changed_nothing = true;
                continue;
            }
            // Must come before the reconnect, which changes the connection state and the number of
            // sockets that are checked here.
            ExpectDocumentedFailure(calls[i], run.outcomes.back(), plan.op, plan.fault, port, table,
                                    " in " + calls[i].label + when);
            ExpectReconnectWorks(calls[i], port, " after " + calls[i].label + when);
            // The calls that remain depend on what the failed one would have fetched, so their
            // outcomes could not be compared with the undisturbed run.
            break;
        }
        // A run can stop at any call, so both sessions are cleared here whatever state they are
        // in; the next run then starts with none and builds its own.
        halvik_Session_Destroy(g_own);
        g_own = nullptr;
        halvik_Disconnect();
        // Replaces the limit of 2 that the workload's first call set on the default session; the
        // next run sets it to 2 again.
        halvik_Set_Timeout(5);
        EXPECT_EQ(table.OpenSockets(), 0) << "a socket left open" << when;
        run.trace = table.Trace();
        run.interruptions = table.Interruptions();
    }
    return run;
}

// A host's wait on a non-blocking session, past the socket table.
void WaitAsAHostWould(halvik_session* session) {
    std::int32_t events = 0, left = 0;
    halvik_Session_Wants(session, &events, &left);
    // No events means the session is not waiting for its socket, so there is nothing to wait for
    // here.
    if (events == 0) return;
    // If these waits went through the table, they would add to the trace and shift the call
    // numbers by which faults are planned.
    platform::NativeSocketOps().wait(static_cast<platform::SocketHandle>(halvik_Session_Socket(session)), events,
                                     left, platform::WaitStyle::kPlain);
}

// The workload's own session blocking, or driven as a host's event loop
// drives a non-blocking one.
class IoFailureTest : public ::testing::TestWithParam<bool> {
protected:
    // The hook also serves as the sign of the mode: RunWorkload takes a non-null pointer to mean
    // non-blocking calls. It is cleared in TearDown, as it would otherwise stay set for tests that
    // follow.
    void SetUp() override { twin::wait_in_progress = GetParam() ? WaitAsAHostWould : nullptr; }
    void TearDown() override { twin::wait_in_progress = nullptr; }
};

// First runs the workload undisturbed to learn the right outcomes and how often each socket
// operation is used, then runs it again for every operation, call number and fault, comparing
// outcomes and held resources each time.
TEST_P(IoFailureTest, EverySocketOperationMeetsEveryFaultInTurn) {
    AnsweringServer server(kAnswers);
    const std::vector<Call> calls = Workload(server.port(), GetParam());
    // Replies kept from earlier tests are released before the count. Left in, they would raise the
    // baseline, and their later release would make the numbers differ.
    ReleaseReplies();
    // Both baselines are taken once the server and the workload exist, so what those two hold is
    // not mistaken for a leak.
    const std::int64_t blocks = mem::LiveBlocks();
    const int descriptors = OpenDescriptors();
    const auto expect_nothing_held = [&](const std::string& when) {
        // Waiting for the server comes first, so that connections it is still closing are not
        // counted as leaked descriptors.
        EXPECT_TRUE(server.WaitAllClosed()) << "a connection left open" << when;
        ReleaseReplies();
        EXPECT_EQ(mem::LiveBlocks(), blocks) << "a block leaked" << when;
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor leaked" << when;
    };

    const WorkloadRun golden = RunWorkload(calls, Plan{}, server.port(), "");
    expect_nothing_held(" (undisturbed)");
    // Everything below indexes the golden outcomes by workload call, so a short list must end the
    // test here.
    ASSERT_EQ(golden.outcomes.size(), calls.size());
    const auto outcome_of = [&](const std::string& label) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].label == label) return golden.outcomes[i];
        }
        // A label that no longer exists gives a text that matches none of the expected values, so
        // a renamed call fails visibly.
        return std::string("no such call");
    };
    EXPECT_EQ(outcome_of("GET_STATUS"), "0 1 3");
    EXPECT_EQ(outcome_of("DO (error)"), std::to_string(RC_SERVER_ERROR));
    // The code 0, then 5 samples: three from the first block of wave 4 and two from the second.
    EXPECT_EQ(outcome_of("Get_WaveformData"), "0 5 -2048 -1 5 1 -1");
    EXPECT_EQ(outcome_of("Session_Get_WaveformData32"), "0 4 -8388608 8388607 -1 1");
    EXPECT_EQ(outcome_of("Session_Get_Response"), "0 OK GET TIME=12:34:56");
    EXPECT_EQ(outcome_of("Session_Get_WaveformData"), "0 5 -2048 -1 5 1 -1");

    std::map<SocketOp, std::uint64_t> points;
    // Turns the trace into a count for each operation: a trace of one connect and two waits gives
    // one point for the connect and two for the wait.
    for (const SocketOp op : golden.trace) ++points[op];
    std::map<Fault, int> injected;
    int runs = 0;
    for (const auto& [op, count] : points) {
        // Starts at 1, since call 0 in a plan stands for no fault.
        for (std::uint64_t call = 1; call <= count; ++call) {
            for (const Fault fault : FaultsOf(op)) {
                const std::string when = std::string(" (") + NameOf(fault) + " at " + NameOf(op) + " call " +
                                         std::to_string(call) + ")";
                const WorkloadRun run = RunWorkload(calls, Plan{op, call, fault}, server.port(), when, &golden);
                expect_nothing_held(when);
                ++runs;
                ++injected[fault];
                // A non-blocking call may find its reply there already and
                // count once less than the run that planned the fault.
                if (run.failed_call < 0 && GetParam()) continue;
                ASSERT_GE(run.failed_call, 0) << "the fault was never met" << when;
                // A fault that changed nothing lets the run reach its end, so every outcome must
                // match. Otherwise only the calls before the failed one are compared: with
                // failed_call 7 these are 0 to 6.
                const std::size_t checked = run.changed_nothing ? calls.size() : static_cast<std::size_t>(run.failed_call);
                for (std::size_t i = 0; i < checked; ++i) {
                    EXPECT_EQ(run.outcomes[i], golden.outcomes[i]) << calls[i].label << when;
                }
                if (fault == Fault::kInterrupted) {
                    // Makes sure the interruption took place, as matching outcomes alone would
                    // also come from a run in which nothing happened.
                    EXPECT_GE(run.interruptions, 1) << "nothing interrupted" << when;
                }
                // Stops at the first injection that fails, so the report shows that one and not a
                // long row of failures that follow from it.
                if (HasFailure()) return;
            }
        }
    }
    // Builds the printed summary of calls per operation and injections per fault, which shows how
    // much ground the test covered.
    std::string figures;
    for (const auto& [op, count] : points) figures += std::string(NameOf(op)) + " " + std::to_string(count) + ", ";
    figures += "faults:";
    for (const auto& [fault, count] : injected) figures += std::string(" ") + NameOf(fault) + " " + std::to_string(count);
    std::printf("%zu socket calls (%s); %d injections\n", golden.trace.size(), figures.c_str(), runs);
    EXPECT_EQ(server.OpenConnections(), 0);
}

// Bool() gives false and then true, so the whole sweep runs once for each mode, and the name shows
// which one failed.
INSTANTIATE_TEST_SUITE_P(Modes, IoFailureTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "NonBlocking" : "Blocking"); });

}  // namespace
}  // namespace halvik::testing
