// Every allocation the library makes, made to fail in turn over a whole
// session against the scripted server: first the first one, then the
// second, and so on until the session runs through untouched. In one mode
// only that allocation fails; in the other every allocation from it on.
//
// The session covers every family of exports, the session interface
// included. The call during which the allocation failed must answer
// RC_OUT_OF_MEMORY and leave the state that goes with the allocation that
// failed; no block and no descriptor may leak; calls before it, and in
// single mode every call of the later steps, must give exactly what an
// undisturbed session gives; and once allocations succeed again, the whole
// session runs as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "halvik.h"
#include "halvik_session.h"
#include "support/deadlines.h"
#include "support/default_session.h"
#include "support/descriptors.h"
#include "support/scripted_server.h"
#include "core/allocator.h"

namespace halvik::testing {
namespace {

// The answer of a call and all it handed out, the latter rendered as text, so that two runs can be
// compared without knowing each call's types.
struct Outcome {
    std::int32_t rc;
    std::string values;
};

// Tells CheckStateAfterFailure which states a failed allocation may leave, and CheckAgainstGolden
// which answers are return codes.
enum class Kind {
    kCreate,   // makes a session of the session interface
    kConnect,  // makes the connection
    kSend,     // sends a frame, waits for nothing
    kWait,     // waits for a reply, sends nothing
    kCommand,  // sends its commands and waits for each reply
    kReader,   // reads what the last reply left; must not allocate
};

// One entry of the session. The server is passed to run because a connect needs its port, which is
// known only once the server exists.
struct Call {
    std::string label;
    Kind kind;
    std::int32_t expected_rc;  // in an undisturbed session
    std::function<Outcome(ScriptedServer&)> run;
    // Needed to tell a call that stopped between two commands from one whose commands all went
    // out.
    std::size_t exchanges = 1;  // commands a kCommand call sends
    bool own_session = false;   // a call of the session interface
};

// The session the session interface's calls act on, made by a kCreate
// call and destroyed at the end of its step.
halvik_session* g_own = nullptr;

// The session a call acts on.
commands::Session* SessionOf(const Call& call) {
    // Null for a session interface call as long as Session_Create has not succeeded; Take allows
    // for that.
    if (!call.own_session) return &DefaultSession();
    return g_own != nullptr ? &g_own->session : nullptr;
}

// One step runs on a connection of its own, so that a failure in one step
// cannot leave bytes in the stream for the next.
struct Step {
    // One reply for each command the step sends, in the order of sending. Resynchronise compares
    // the server's command count with the number of replies, so an extra or a lacking reply here
    // would put the following steps out of line.
    std::vector<std::string> replies;
    std::vector<Call> calls;
};

std::string Join(std::initializer_list<long long> values) {
    std::string text;
    for (const long long value : values) text += std::to_string(value) + " ";
    return text;
}

// Takes the length the call reported, not a terminating NUL. With 0 or less the buffer is not
// touched, since the callers leave it uninitialised.
std::string Text(const char* buffer, std::int32_t copied) {
    return copied > 0 ? std::string(buffer, static_cast<std::size_t>(copied)) : std::string();
}

// Connects the default session; the session interface has its own entry for this.
Call Connect() {
    return {"Connect", Kind::kConnect, RC_OK, [](ScriptedServer& server) {
                return Outcome{halvik_Connect("127.0.0.1", server.port()), ""};
            }};
}

// For commands that hand out nothing but their return code. The function is captured by value
// because the Call outlives this one.
Call Command(std::string label, std::int32_t expected, std::function<std::int32_t()> run) {
    return {std::move(label), Kind::kCommand, expected,
            [run](ScriptedServer&) { return Outcome{run(), ""}; }};
}

// Like Command, but run builds the whole Outcome, so the output values are compared as well.
Call Exchange(std::string label, std::int32_t expected, std::function<Outcome()> run) {
    return {std::move(label), Kind::kCommand, expected, [run](ScriptedServer&) { return run(); }};
}

// Marks the call as one in which a failed allocation is itself a fault.
Call Reader(std::string label, std::int32_t expected, std::function<Outcome()> run) {
    return {std::move(label), Kind::kReader, expected, [run](ScriptedServer&) { return run(); }};
}

// BLOCKS=2 goes with the two block replies below: reading the whole waveform takes this reply and
// then both of them.
const std::string kInfo = Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=2"});
const std::string kBlock1 = Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005"});
const std::string kBlock2 = Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:0", ">001FFF"});

std::vector<Step> RawAndControlSteps() {
    std::vector<Step> steps;
    steps.push_back({{"OK GET STATUS SCRIPT=RUN DO=IDLE"},
                     {Connect(),
                      {"SendCmd", Kind::kSend, RC_OK,
                       [](ScriptedServer&) { return Outcome{halvik_SendCmd("GET STATUS", 10), ""}; }},
                      {"WaitCmdResp", Kind::kWait, RC_OK,
                       [](ScriptedServer&) {
                           // Starts at -1 so that an output the call leaves unset shows in the
                           // values. The reply above has 32 characters, which is also what
                           // Get_RespLen must answer.
                           std::int32_t length = -1;
                           const std::int32_t rc = halvik_WaitCmdResp(&length);
                           return Outcome{rc, Join({length})};
                       }},
                      Reader("Get_RespLen", 32, [] { return Outcome{halvik_Get_RespLen(), ""}; }),
                      Reader("Get_Response", RC_OK, [] {
                          char buffer[64];
                          std::int32_t copied = 0;
                          const std::int32_t rc = halvik_Get_Response(buffer, 64, &copied);
                          return Outcome{rc, Text(buffer, copied)};
                      })}});
    steps.push_back({{"OK GET STATUS SCRIPT=RUN DO=IDLE"},
                     {Connect(), Exchange("GET_STATUS", RC_OK,
                                          [] {
                                              std::int32_t script = 0, doing = 0;
                                              const std::int32_t rc = halvik_GET_STATUS(&script, &doing);
                                              return Outcome{rc, Join({script, doing})};
                                          }),
                      Reader("Get_FuncErrorMsg", 24, [] {
                          char buffer[40];
                          std::int32_t length = 0;
                          const std::int32_t result = halvik_Get_FuncErrorMsg(1, buffer, 40, &length);
                          return Outcome{result, Text(buffer, length)};
                      }),
                      Reader("Get_Version", 0, [] {
                          std::int32_t major = 0, minor = 0;
                          // The constant 0 in the outcome matches the expected 0 of this entry;
                          // the comparison rests on the two numbers handed out.
                          halvik_Get_Version(&major, &minor);
                          return Outcome{0, Join({major, minor})};
                      })}});
    steps.push_back({{"OK RESET"}, {Connect(), Command("RESET", RC_OK, [] { return halvik_RESET(); })}});
    steps.push_back({{"OK EXIT"}, {Connect(), Command("EXIT", RC_OK, [] { return halvik_EXIT(); })}});
    steps.push_back({{"OK DO"}, {Connect(), Command("DO", RC_OK, [] { return halvik_DO("MEASURE 3"); })}});
    steps.push_back(
        {{"OK FILE"}, {Connect(), Command("FILE_OPEN", RC_OK, [] { return halvik_FILE_OPEN("data/a.txt"); })}});
    steps.push_back({{"OK SCRIPT"},
                     {Connect(), Command("SCRIPT_SOURCE", RC_OK, [] { return halvik_SCRIPT_SOURCE("main.scr"); })}});
    steps.push_back(
        {{"OK SCRIPT"}, {Connect(), Command("SCRIPT_Ctrl", RC_OK, [] { return halvik_SCRIPT_Ctrl(SA_PAUSE); })}});
    // An error reply is an ordinary outcome here: it is received and parsed like the others, and
    // its text, second line included, must remain readable afterwards.
    steps.push_back({{"ERROR Device busy\r\nretry later"},
                     {Connect(), Command("RESET (error)", RC_SERVER_ERROR, [] { return halvik_RESET(); }),
                      Reader("Get_ERROR_Msg", RC_OK, [] {
                          char buffer[64];
                          std::int32_t written = 0;
                          const std::int32_t rc = halvik_Get_ERROR_Msg(buffer, 64, &written);
                          return Outcome{rc, Text(buffer, written)};
                      })}});
    steps.push_back({{"WARNING careful"},
                     {Connect(), Command("EXIT (warning)", RC_SERVER_WARNING, [] { return halvik_EXIT(); }),
                      Reader("Get_WARNING_Msg", RC_OK, [] {
                          char buffer[64];
                          std::int32_t written = 0;
                          const std::int32_t rc = halvik_Get_WARNING_Msg(buffer, 64, &written);
                          return Outcome{rc, Text(buffer, written)};
                      })}});
    return steps;
}

// The device number is captured by value, as the entry runs long after this function has returned.
Call DeviceInfo(std::int32_t device) {
    return Reader("Get_DeviceInfo", RC_OK, [device] {
        char buffer[64];
        std::int32_t identifier = 0, copied = 0;
        const std::int32_t rc = halvik_Get_DeviceInfo(device, &identifier, buffer, 64, &copied);
        return Outcome{rc, Join({identifier}) + Text(buffer, copied)};
    });
}

Call LogInfo(std::int32_t log) {
    return Reader("Get_LogInfo", RC_OK, [log] {
        char buffer[64];
        std::int32_t contents = 0, copied = 0;
        const std::int32_t rc = halvik_Get_LogInfo(log, buffer, 64, &contents, &copied);
        return Outcome{rc, Join({contents}) + Text(buffer, copied)};
    });
}

std::vector<Step> ListingAndEventSteps() {
    std::vector<Step> steps;
    steps.push_back({{Lines({"OK GET DEVICES COUNT=2", "DEV1=scope:A:ready", "DEV2=probe:B:idle"})},
                     {Connect(),
                      Exchange("GET_DEVICES", RC_OK,
                               [] {
                                   std::int32_t count = -1;
                                   const std::int32_t rc = halvik_GET_DEVICES(&count);
                                   return Outcome{rc, Join({count})};
                               }),
                      DeviceInfo(1), DeviceInfo(2)}});
    // LOG1 is followed by two continuation lines and LOG2 by none, so that the readers meet both
    // an entry with contents and one without.
    steps.push_back({{Lines({"OK GET LOG COUNT=2", "LOG1=boot", ">first line", ">second line", "LOG2=none"})},
                     {Connect(),
                      Exchange("GET_LOG", RC_OK,
                               [] {
                                   std::int32_t count = -1;
                                   const std::int32_t rc = halvik_GET_LOG("today", &count);
                                   return Outcome{rc, Join({count})};
                               }),
                      LogInfo(1), LogInfo(2), Reader("Get_LogContents", RC_OK, [] {
                          char buffer[64];
                          std::int32_t copied = 0;
                          const std::int32_t rc = halvik_Get_LogContents(1, buffer, 64, &copied);
                          return Outcome{rc, Text(buffer, copied)};
                      })}});
    // One event reply feeds all the readers after it. They must find time, wave and fields in what
    // the command left behind, without asking the server again.
    steps.push_back(
        {{Lines({"OK DEV EVENT=12", "TYPE=3:ALPHA", "TIME=1:2:3:4:5:6:7.5", "WAVE=4:2", ">A1=10", ">B2 = xyz"})},
         {Connect(),
          Exchange("DEV_GET_EVENT", RC_OK,
                   [] {
                       char text[16];
                       std::int32_t event = 0, type = 0, length = 0;
                       const std::int32_t rc = halvik_DEV_GET_EVENT('A', ES_FIRST, &event, &type, text, 16, &length);
                       return Outcome{rc, Join({event, type}) + Text(text, length)};
                   }),
          Reader("Get_EventTime", RC_OK,
                 [] {
                     std::int32_t t[6] = {};
                     double real = 0;
                     const std::int32_t rc = halvik_Get_EventTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &real);
                     return Outcome{rc, Join({t[0], t[1], t[2], t[3], t[4], t[5]}) + std::to_string(real)};
                 }),
          Reader("Get_EventWaveInfo", RC_OK,
                 [] {
                     std::int32_t first = 0, second = 0;
                     const std::int32_t rc = halvik_Get_EventWaveInfo(&first, &second);
                     return Outcome{rc, Join({first, second})};
                 }),
          Reader("Get_EventNumFields", RC_OK,
                 [] {
                     std::int32_t fields = 0;
                     const std::int32_t rc = halvik_Get_EventNumFields(&fields);
                     return Outcome{rc, Join({fields})};
                 }),
          Reader("Get_EventFieldName", RC_OK,
                 [] {
                     char name[16];
                     std::int32_t copied = 0;
                     // The reply carries two fields, so index 2 is the last one: fields count from
                     // 1.
                     const std::int32_t rc = halvik_Get_EventFieldName(2, name, 15, &copied);
                     return Outcome{rc, Text(name, copied)};
                 }),
          Reader("Get_EventFieldValue", RC_OK, [] {
              char value[16];
              std::int32_t copied = 0;
              // The reply spells the name B2. RC_OK is expected for b2 too, so the name has to
              // match whatever its case.
              const std::int32_t rc = halvik_Get_EventFieldValue("b2", value, 15, &copied);
              return Outcome{rc, Text(value, copied)};
          })}});
    return steps;
}

// The vector is sized by capacity, but run receives only the pointer. The size that run passes to
// the export must therefore not exceed the capacity given here.
Call Samples(std::string label, std::int32_t capacity, std::function<std::int32_t(std::int16_t*, std::int32_t*)> run) {
    return Exchange(std::move(label), RC_OK, [capacity, run] {
        std::vector<std::int16_t> samples(static_cast<std::size_t>(capacity), 0);
        std::int32_t count = 0;
        const std::int32_t rc = run(samples.data(), &count);
        std::string values = Join({count});
        // Relies on count staying within capacity. The samples go into the values, so a wrong
        // sample shows up as a different outcome.
        for (std::int32_t i = 0; i < count; ++i) values += std::to_string(samples[static_cast<std::size_t>(i)]) + ",";
        return Outcome{rc, values};
    });
}

std::vector<Step> WaveformSteps() {
    std::vector<Step> steps;
    steps.push_back({{kInfo},
                     {Connect(), Exchange("DEV_GET_WAVEINFO", RC_OK, [] {
                          double a = 0, c = 0, d = 0;
                          std::int32_t b = 0, e = 0, f = 0, blocks = 0;
                          const std::int32_t rc = halvik_DEV_GET_WAVEINFO('A', 4, &a, &b, &c, &d, &e, &f, &blocks);
                          // The three doubles are compared through their sum, written with the six
                          // decimals of std::to_string.
                          return Outcome{rc, Join({b, e, f, blocks}) + std::to_string(a + c + d)};
                      })}});
    steps.push_back({{kBlock1},
                     {Connect(), Samples("DEV_GET_WAVEBLOCK", 8, [](std::int16_t* samples, std::int32_t* count) {
                          return halvik_DEV_GET_WAVEBLOCK('A', 4, 1, samples, 8, count);
                      })}});
    Call whole = Samples("Get_WaveformData", 10, [](std::int16_t* samples, std::int32_t* count) {
        return halvik_Get_WaveformData('A', 4, samples, 10, count);
    });
    // One command for the information and one for each of the two blocks. With the default of 1, a
    // failure before the second command would not be recognised as a command not sent.
    whole.exchanges = 3;
    steps.push_back({{kInfo, kBlock1, kBlock2}, {Connect(), whole}});
    return steps;
}

// Takes a finished entry and moves it to the session interface: its state is then read from g_own,
// and a failure must also show in that session's last error.
Call Own(Call call) {
    call.own_session = true;
    return call;
}

// The session interface: its own session, connection, commands, 32-bit
// samples, raw exchange and last error.
std::vector<Step> SessionInterfaceSteps() {
    const std::string info = Lines({"OK DEV WAVEINFO=5", "INFO=0.5:4:1:0:24:0", "BLOCKS=2"});
    const std::string block1 = Lines({"OK DEV WAVEBLOCK=5:1", "BLOCK=2:24:FFFF", ">800000 7FFFFF"});
    const std::string block2 = Lines({"OK DEV WAVEBLOCK=5:2", "BLOCK=2:24:0", ">FFFFFF 000001"});
    const auto samples32 = [](std::int32_t rc, const std::int32_t* samples, std::int32_t count) {
        std::string values = Join({count});
        for (std::int32_t i = 0; i < count; ++i) values += std::to_string(samples[i]) + ",";
        return Outcome{rc, values};
    };
    Call whole = Own(Exchange("Session_Get_WaveformData32", RC_OK, [samples32] {
        std::int32_t samples[8] = {}, count = 0;
        return samples32(halvik_Session_Get_WaveformData32(g_own, 'A', 5, samples, 8, &count), samples, count);
    }));
    whole.exchanges = 3;
    std::vector<Step> steps;
    // All calls form a single step because they share g_own, which is destroyed when the step
    // ends. The replies follow the calls: the status, a single block, the information with both
    // blocks for the whole waveform, and the raw exchange.
    steps.push_back(
        {{"OK GET STATUS SCRIPT=PAUSE DO=RUN", block1, info, block1, block2, "OK GET TIME=1"},
         {{"Session_Create", Kind::kCreate, RC_OK,
           [](ScriptedServer&) { return Outcome{halvik_Session_Create(&g_own), Join({g_own != nullptr})}; },
           1, true},
          Own({"Session_Connect", Kind::kConnect, RC_OK,
               [](ScriptedServer& server) {
                   return Outcome{halvik_Session_Connect(g_own, "127.0.0.1", server.port()), ""};
               }}),
          Own(Exchange("Session_GET_STATUS", RC_OK,
                       [] {
                           std::int32_t script = 0, doing = 0;
                           const std::int32_t rc = halvik_Session_GET_STATUS(g_own, &script, &doing);
                           return Outcome{rc, Join({script, doing})};
                       })),
          Own(Reader("Session_LastError", RC_OK,
                     [] {
                         char text[64];
                         // Run after a command that succeeded, so RC_OK is the recorded code.
                         // After a failed allocation CheckStateAfterFailure expects
                         // RC_OUT_OF_MEMORY from the same call.
                         std::int32_t os_error = -1, length = -1;
                         const std::int32_t rc = halvik_Session_LastError(g_own, &os_error, text, 64, &length);
                         return Outcome{rc, Join({os_error}) + Text(text, length)};
                     })),
          Own(Exchange("Session_DEV_GET_WAVEBLOCK32", RC_OK,
                       [samples32] {
                           std::int32_t samples[4] = {}, count = 0;
                           return samples32(halvik_Session_DEV_GET_WAVEBLOCK32(g_own, 'A', 5, 1, samples, 4, &count),
                                            samples, count);
                       })),
          whole,
          Own({"Session_SendCmd", Kind::kSend, RC_OK,
               [](ScriptedServer&) { return Outcome{halvik_Session_SendCmd(g_own, "GET TIME", 8), ""}; }}),
          Own({"Session_WaitCmdResp", Kind::kWait, RC_OK,
               [](ScriptedServer&) {
                   std::int32_t length = -1;
                   const std::int32_t rc = halvik_Session_WaitCmdResp(g_own, &length);
                   return Outcome{rc, Join({length})};
               }}),
          Own(Reader("Session_Get_Response", RC_OK, [] {
              char buffer[64];
              std::int32_t copied = 0;
              const std::int32_t rc = halvik_Session_Get_Response(g_own, buffer, 64, &copied);
              return Outcome{rc, Text(buffer, copied)};
          }))}});
    return steps;
}

// The order is fixed, so a position in the list means the same call in each run, and a serial
// number the same allocation up to the first failure.
std::vector<Step> Session() {
    std::vector<Step> steps = RawAndControlSteps();
    for (auto part : {ListingAndEventSteps(), WaveformSteps(), SessionInterfaceSteps()}) {
        steps.insert(steps.end(), part.begin(), part.end());
    }
    return steps;
}

// ---- running a session -----------------------------------------------------

struct Injection {
    // Counted from 1. The count starts again when RunSession sets the hook.
    std::uint64_t serial;
    bool from_then_on;
    // -1 while no call of the list runs, as during the clean-up at the end of a step.
    int current_call = -1;
    int failed_call = -1;  // the call during which the first failure came
};

// Answers whether this request is to fail. With serial 5, single mode refuses request 5 alone, the
// other mode 5, 6, 7 and so on.
bool FailInjected(std::uint64_t serial, std::size_t, void* context) {
    auto* injection = static_cast<Injection*>(context);
    const bool fail = injection->from_then_on ? serial >= injection->serial : serial == injection->serial;
    // Only the first failure is recorded. In the other mode each later refusal would overwrite it
    // and blame the wrong call.
    if (fail && injection->failed_call < 0) injection->failed_call = injection->current_call;
    return fail;
}

// What can be seen of a session from outside, taken before and after a call. The difference tells
// which allocation failed.
struct Snapshot {
    std::size_t commands;
    std::int32_t payload_length;
    std::int32_t command_kind;
    std::int32_t lines;
};

Snapshot Take(const ScriptedServer& server, const Call& call) {
    const commands::Session* session = SessionOf(call);
    // Without a session the values are those of an empty one: no payload, command kind -1 and no
    // lines.
    if (session == nullptr) return {server.Commands().size(), 0, -1, 0};
    return {server.Commands().size(), session->reply.PayloadLength(), session->parsed.GetCommandKind(),
            session->parsed.GetLineCount()};
}

// Stands in for the answer of a call that was not run, so that the outcomes keep one entry per
// call.
constexpr std::int32_t kSkipped = -999;

// The first two vectors have one entry per call, skipped ones included, and share the index of the
// flattened call list.
struct SessionRun {
    std::vector<Outcome> outcomes;
    std::vector<int> step_of_call;
    std::vector<std::string> faults;  // state found wrong after the failing call
    std::string failed_allocation;    // which one it was, by the state it left
};

// What a failed allocation during `call` must have left, by which of the
// call's allocations it was: a command text or frame (that command not
// sent; when it is the call's first, nothing changed), the response
// storage (released, the connection kept, the reply still waiting and
// received once allocations succeed), or the parse storage (the parsed
// reply emptied). Replies in this session are never empty, so the three
// cannot be mistaken for one another. Answers which allocation it was.
std::string CheckStateAfterFailure(const Call& call, const Outcome& outcome, const Snapshot& before,
                                   const ScriptedServer& server, bool retry, std::vector<std::string>* faults) {
    // Records the fault and gives back a label, so that a check can end with a single return.
    const auto fault = [&](const std::string& what) {
        faults->push_back(call.label + ": " + what);
        return "fault";
    };
    // Comes first because a reader has no allocation that could rightly fail, whatever it
    // answered.
    if (call.kind == Kind::kReader) return fault("an accessor allocates");
    if (outcome.rc != RC_OUT_OF_MEMORY) return fault("answered " + std::to_string(outcome.rc));
    // Has to be settled before the code below follows SessionOf, which gives null when the session
    // was not made.
    if (call.kind == Kind::kCreate) {
        if (g_own != nullptr) return fault("a session although its allocation failed");
        return "session object";
    }
    if (call.own_session) {
        char text[64];
        std::int32_t os_error = -1, length = 0;
        // The hook is still set here. When all later requests fail, this call can succeed only
        // without allocating.
        const std::int32_t rc = halvik_Session_LastError(g_own, &os_error, text, sizeof text - 1, &length);
        // LastError answers the recorded code, not its own success. rfind with position 0 tests
        // whether the text begins with these words; more may follow.
        if (rc != RC_OUT_OF_MEMORY || Text(text, length).rfind("out of memory", 0) != 0) {
            return fault("the last error does not name the cause: " + Text(text, length));
        }
    }
    const bool connected = SessionOf(call)->connection.IsOpen();
    if (call.kind == Kind::kConnect) {
        if (connected) return fault("connected although the connect failed");
        return "connection object";
    }
    const Snapshot after = Take(server, call);
    // Kept apart from the payload length, because a failed response storage empties the payload
    // but leaves the parsed reply of the earlier command alone.
    const bool parse_unchanged = after.command_kind == before.command_kind && after.lines == before.lines;
    const bool unchanged = parse_unchanged && after.payload_length == before.payload_length;
    bool not_sent = false, storage_released = false, parse_emptied = false;
    if (call.kind == Kind::kSend) {
        // Without its command text or frame a send has done nothing, so even the previous reply
        // must still be there.
        not_sent = unchanged && connected;
    } else if (call.kind == Kind::kWait) {
        // The wait fails before anything is parsed, so the earlier parsed reply stays while the
        // payload is gone.
        storage_released = after.payload_length == 0 && parse_unchanged && connected;
    } else {
        // A call that waits has had every command it sent taken by the server.
        const std::size_t sent = after.commands - before.commands;
        // For a call of three commands that fails before its second, sent is 1: the first reply
        // must then be present and parsed. If sent is 0, nothing at all may have changed.
        not_sent = sent < call.exchanges && connected &&
                   (sent == 0 ? unchanged : after.payload_length > 0 && after.command_kind != -1);
        // An earlier reply of the same call has already replaced the parsed one when sent is above
        // 1, so an unchanged parse is demanded for the first command only.
        storage_released = sent > 0 && after.payload_length == 0 && connected && (sent > 1 || parse_unchanged);
        // The payload arrived, which is what separates this from released response storage; only
        // its parsed form was lost.
        parse_emptied = sent > 0 && after.payload_length > 0 && after.command_kind == -1 && after.lines == 0;
    }
    if (!not_sent && !storage_released && !parse_emptied) {
        return fault("left a state that matches no failed allocation");
    }
    // Only single mode can try this, since in the other mode the hook would refuse the storage
    // again. The reply must still be waiting and come in with a length above 0.
    if (storage_released && retry) {
        std::int32_t length = 0;
        const std::int32_t rc = call.own_session ? halvik_Session_WaitCmdResp(g_own, &length) : halvik_WaitCmdResp(&length);
        if (rc != RC_OK || length <= 0) return fault("the unread reply is lost");
    }
    return not_sent ? "command text or frame" : storage_released ? "response storage" : "parse storage";
}

// Sends what the step's failed calls did not, so the server has taken
// every frame of this step before the connection goes: on the step's own
// session when it has one, since the server serves one connection at a
// time.
void Resynchronise(const ScriptedServer& server, std::size_t expected) {
    // expected counts the replies of all steps so far. An unused reply would otherwise answer the
    // first command of the next step: if the connect of a one-reply step failed, one SYNC is sent
    // to use it up.
    if (server.Commands().size() >= expected) return;
    const auto connect = [&] {
        return g_own != nullptr ? halvik_Session_Connect(g_own, "127.0.0.1", server.port())
                                : halvik_Connect("127.0.0.1", server.port());
    };
    const bool connected = g_own != nullptr ? g_own->session.connection.IsOpen() : Connected();
    // When all later requests fail, this connect may fail as well. The replies then stay unused,
    // which does no harm because that mode does not compare the later steps.
    if (!connected && connect() != RC_OK) return;
    for (std::size_t sent = server.Commands().size(); sent < expected; ++sent) {
        const std::int32_t rc = g_own != nullptr ? halvik_Session_SendCmd(g_own, "SYNC", 4) : halvik_SendCmd("SYNC", 4);
        if (rc != RC_OK) return;
    }
    // A finished send does not mean that the server has read the frame, so its own count is
    // awaited.
    WaitUntil([&] { return server.Commands().size() >= expected; });
}

// Runs the session; with an injection, the rest of the step in which the
// first allocation failed is skipped (its calls depend on that one).
SessionRun RunSession(const std::vector<Step>& steps, Injection* injection) {
    // Each run starts without storage kept from the one before. Kept blocks would spare some
    // allocations, and the same serial number would then mean a different one.
    ReleaseReplies();
    EXPECT_EQ(mem::LiveBlocks(), 0);
    // Setting the hook restarts the request count, with a null function too.
    mem::SetFailureHook(injection != nullptr ? FailInjected : nullptr, injection);
    SessionRun run;
    ScriptedServer server;
    // Counted with the server already listening, so that its socket is in both counts.
    const int descriptors = OpenDescriptors();
    std::size_t replies = 0;
    for (std::size_t step = 0; step < steps.size(); ++step) {
        for (const std::string& reply : steps[step].replies) server.Reply(reply);
        replies += steps[step].replies.size();
        bool skip = false;
        for (const Call& call : steps[step].calls) {
            const std::size_t index = run.outcomes.size();
            // Recorded before the skip is considered, so that skipped calls also have their step.
            run.step_of_call.push_back(static_cast<int>(step));
            if (skip) {
                run.outcomes.push_back({kSkipped, ""});
                continue;
            }
            // Taken right before the call, because the check compares with what the previous call
            // left.
            const Snapshot before = Take(server, call);
            if (injection != nullptr) injection->current_call = static_cast<int>(index);
            run.outcomes.push_back(call.run(server));
            // failed_call is set by the hook while the call runs, and it keeps its value
            // afterwards. The comparison with index makes the check run once, for the call that
            // met the first failure.
            if (injection != nullptr && injection->failed_call == static_cast<int>(index)) {
                run.failed_allocation = CheckStateAfterFailure(call, run.outcomes.back(), before, server,
                                                               !injection->from_then_on, &run.faults);
                skip = true;
            }
        }
        // A request refused during the clean-up must not be put down to the last call of the step.
        if (injection != nullptr) injection->current_call = -1;
        Resynchronise(server, replies);
        halvik_Session_Destroy(g_own);
        // The next step must not see the destroyed session: Resynchronise and SessionOf choose by
        // this pointer.
        g_own = nullptr;
        halvik_Disconnect();
    }
    // Removed before the storage is released and before the next run, so that nothing later meets
    // the injection, which belongs to the caller.
    mem::SetFailureHook(nullptr, nullptr);
    // Only the response buffer and the parsed reply may stay allocated.
    EXPECT_LE(mem::LiveBlocks(), 3);
    ReleaseReplies();
    EXPECT_EQ(mem::LiveBlocks(), 0) << "a block leaked";
    // Every connection is closed on both sides once the server has taken
    // each (the last may still wait in its queue) and seen the client go.
    EXPECT_TRUE(server.WaitAllLetGo()) << "a connection left open";
    // Comes after the wait above because the server's ends of the connections are in this process
    // and would be counted as well.
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor leaked";
    return run;
}

// Get_RespLen, for example, reads "Get_RespLen -> 32 []".
std::string Describe(const Call& call, const Outcome& outcome) {
    return call.label + " -> " + std::to_string(outcome.rc) + " [" + outcome.values + "]";
}

// The pointers lead into steps, which must outlive them and stay unchanged. The order is the one
// in which RunSession runs the calls.
std::vector<const Call*> Flatten(const std::vector<Step>& steps) {
    std::vector<const Call*> calls;
    for (const Step& step : steps) {
        for (const Call& call : step.calls) calls.push_back(&call);
    }
    return calls;
}

// Compares the descriptions and not the fields, so that a mismatch prints both calls in full.
void ExpectSame(const Call& call, const Outcome& got, const Outcome& want, const std::string& when) {
    EXPECT_EQ(Describe(call, got), Describe(call, want)) << when;
}

// The parameter says whether all requests from the chosen one on fail, or that one alone.
class AllocationFailureTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        golden_ = RunSession(steps_, nullptr);
        // The undisturbed run is itself held against the expected codes first. Otherwise a session
        // that fails throughout would become the measure for the others.
        for (std::size_t i = 0; i < calls_.size(); ++i) {
            ASSERT_EQ(golden_.outcomes[i].rc, calls_[i]->expected_rc) << Describe(*calls_[i], golden_.outcomes[i]);
        }
    }

    // Calls before the failing one, and in single mode every call of the
    // later steps, give what the undisturbed session gave.
    void CheckAgainstGolden(const SessionRun& run, int failed, bool from_then_on, const std::string& when) {
        // Calls after the failing one in the same step are skipped, so the comparison can start
        // again only with the next step.
        const int failed_step = run.step_of_call[static_cast<std::size_t>(failed)];
        for (std::size_t i = 0; i < calls_.size(); ++i) {
            const Outcome& got = run.outcomes[i];
            const bool later_step = run.step_of_call[i] > failed_step;
            if (static_cast<int>(i) < failed || (later_step && !from_then_on)) {
                ExpectSame(*calls_[i], got, golden_.outcomes[i], when);
            } else if (got.rc != kSkipped && calls_[i]->kind != Kind::kReader) {
                // Reached by the failing call and, when all later requests fail, by the later
                // steps. Their exact answer is open, but it must lie in one of the two ranges of
                // return codes. Readers are left out because they may answer something else, such
                // as a length.
                const bool known = (got.rc >= 0 && got.rc <= RC_ILLEGAL_CHARACTER) ||
                                   (got.rc >= RC_OUT_OF_MEMORY && got.rc <= RC_RESPONSE_TOO_LARGE);
                EXPECT_TRUE(known) << Describe(*calls_[i], got) << when;
            }
        }
    }

    void ExpectGolden(const SessionRun& run, const std::string& when) {
        for (std::size_t i = 0; i < calls_.size(); ++i) ExpectSame(*calls_[i], run.outcomes[i], golden_.outcomes[i], when);
    }

    std::vector<Step> steps_ = Session();
    // Points into steps_ and must therefore be declared after it, as members are initialised in
    // order of declaration.
    std::vector<const Call*> calls_ = Flatten(steps_);
    SessionRun golden_;
};

// The number of allocations is not known beforehand. The loop moves the failing one forward until
// a run meets no failure, which means that serial has passed the last allocation.
TEST_P(AllocationFailureTest, EveryAllocationFailsInTurn) {
    const bool from_then_on = GetParam();
    std::map<std::string, int> points;  // failing allocations per call and kind
    std::map<std::string, int> kinds;
    std::uint64_t serial = 1;
    for (;; ++serial) {
        // Keeps the loop from running for ever should each run go on meeting a failure.
        ASSERT_LT(serial, 2000u) << "the session never runs through untouched";
        Injection injection{serial, from_then_on};
        const SessionRun run = RunSession(steps_, &injection);
        const std::string when = " (allocation " + std::to_string(serial) + ")";
        // If the session makes 100 requests, serial 101 refuses none and failed_call stays -1.
        // This last run must equal the undisturbed one call for call.
        if (injection.failed_call < 0) {
            ExpectGolden(run, when);
            break;
        }
        ++points[calls_[static_cast<std::size_t>(injection.failed_call)]->label + " (" + run.failed_allocation + ")"];
        ++kinds[run.failed_allocation];
        for (const std::string& fault : run.faults) ADD_FAILURE() << fault << when;
        CheckAgainstGolden(run, injection.failed_call, from_then_on, when);
        // Single mode needs no extra run: there the later steps of the same run have already shown
        // the recovery.
        if (from_then_on) {
            // Allocations succeed again: the same session runs as before.
            ExpectGolden(RunSession(steps_, nullptr), " after" + when);
        }
        // One bad allocation is enough to report; the following ones would mostly repeat the same
        // messages.
        if (HasFailure()) break;
    }
    const auto list = [](const std::map<std::string, int>& counts) {
        std::string text;
        for (const auto& [name, count] : counts) text += name + " " + std::to_string(count) + "; ";
        return text;
    };
    RecordProperty("allocation_points", list(points));
    // The loop ends at the first serial that refuses nothing, so the number of allocations made to
    // fail is one less.
    std::printf("%llu allocations failed in turn: %s\n", static_cast<unsigned long long>(serial - 1),
                list(kinds).c_str());
    // A serial still at 1 would mean that no request was refused and that nothing was tested.
    EXPECT_GE(serial, 2u) << "the session allocated nothing";
}

INSTANTIATE_TEST_SUITE_P(Modes, AllocationFailureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "EveryOneFromThenOn" : "SingleFailure";
                         });

}  // namespace
}  // namespace halvik::testing
