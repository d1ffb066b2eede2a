// Every allocation the session interface makes, made to fail in turn over
// a workload of every family of calls: the call during which it failed
// answers RC_OUT_OF_MEMORY and names the cause, the calls before it give
// what an undisturbed run gives, and once the session is destroyed no
// block and no descriptor is held. The next undisturbed run is whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "halvik.h"
#include "halvik_session.h"
#include "support/descriptors.h"
#include "support/scripted_server.h"

namespace halvik::testing {
namespace {

using Run = std::function<std::string(halvik_session*)>;

// One step of the workload. The text that run returns is all that is compared between an
// undisturbed run and one with a failure.
struct SessionCall {
    std::string label;
    Run run;  // the result code and the values it gave, as text
};

// The result code comes first and each value follows after a space, so Values(0, {4, -1}) gives "0
// 4 -1". The test reads the code back with std::stoi, which stops at that space.
std::string Values(std::int32_t rc, std::initializer_list<long long> values = {}) {
    std::string text = std::to_string(rc);
    for (const long long value : values) text += " " + std::to_string(value);
    return text;
}

// Takes exactly length characters and needs no terminator. A length of zero or less adds nothing,
// so a call that failed leaves no stray space behind.
std::string Text(const char* buffer, std::int32_t length) {
    return length > 0 ? " " + std::string(buffer, static_cast<std::size_t>(length)) : "";
}

// Queued in the order in which the workload's requests need them. Get_WaveformData32 uses three:
// the WAVEINFO with its two blocks, then one WAVEBLOCK reply for each block. Get_DeviceInfo,
// Get_LogContents and Get_EventFieldValue have none here, since they read what the call before
// them fetched. A request added to the workload needs its reply at the matching place.
const std::vector<std::string> kReplies = {
    "OK GET STATUS SCRIPT=RUN DO=IDLE",
    Lines({"OK GET DEVICES COUNT=1", "DEV1=scope:A:ready"}),
    "OK DO",
    Lines({"OK GET LOG COUNT=1", "LOG1=boot", ">first line", ">second line"}),
    Lines({"OK DEV EVENT=12", "TYPE=3:ALPHA", "TIME=1:2:3:4:5:6:7.5", ">A1=10"}),
    Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=2:24:FFFF", ">800000 7FFFFF"}),
    Lines({"OK DEV WAVEINFO=4", "INFO=0.5:4:1:0:24:0", "BLOCKS=2"}),
    Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=2:24:FFFF", ">800000 7FFFFF"}),
    Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:24:0", ">FFFFFF 000001"}),
    "OK GET TIME=12:34:56",
};

// The order is part of the test: a call's index here plus one is its index in the outcomes, and
// later calls depend on what earlier ones fetched. Only the port is captured, by value, so the
// list may outlive the server.
std::vector<SessionCall> Workload(const ScriptedServer& server) {
    const std::uint16_t port = server.port();
    return {
        {"SetTimeoutMs", [](halvik_session* s) { return Values(halvik_Session_SetTimeoutMs(s, 2000)); }},
        {"Connect", [port](halvik_session* s) { return Values(halvik_Session_Connect(s, "127.0.0.1", port)); }},
        {"GET_STATUS",
         [](halvik_session* s) {
             // Output variables start at zero here and in the calls below, so the text is well
             // defined even when a call fails without writing them.
             std::int32_t script = 0, doing = 0;
             const std::int32_t rc = halvik_Session_GET_STATUS(s, &script, &doing);
             return Values(rc, {script, doing});
         }},
        {"GET_DEVICES",
         [](halvik_session* s) {
             std::int32_t count = 0;
             const std::int32_t rc = halvik_Session_GET_DEVICES(s, &count);
             return Values(rc, {count});
         }},
        {"Get_DeviceInfo",
         [](halvik_session* s) {
             std::int32_t identifier = 0, copied = 0;
             char text[32] = {};
             const std::int32_t rc = halvik_Session_Get_DeviceInfo(s, 1, &identifier, text, sizeof text, &copied);
             return Values(rc, {identifier}) + Text(text, copied);
         }},
        {"DO", [](halvik_session* s) { return Values(halvik_Session_DO(s, "MEASURE 3")); }},
        {"GET_LOG",
         [](halvik_session* s) {
             std::int32_t count = 0;
             const std::int32_t rc = halvik_Session_GET_LOG(s, "boot", &count);
             return Values(rc, {count});
         }},
        {"Get_LogContents",
         [](halvik_session* s) {
             std::int32_t copied = 0;
             char text[64] = {};
             const std::int32_t rc = halvik_Session_Get_LogContents(s, 1, text, sizeof text, &copied);
             return Values(rc) + Text(text, copied);
         }},
        {"DEV_GET_EVENT",
         [](halvik_session* s) {
             std::int32_t event = 0, type = 0, length = 0;
             char text[16] = {};
             const std::int32_t rc = halvik_Session_DEV_GET_EVENT(s, 'A', ES_FIRST, &event, &type, text, 16, &length);
             return Values(rc, {event, type}) + Text(text, length);
         }},
        {"Get_EventFieldValue",
         [](halvik_session* s) {
             std::int32_t copied = 0;
             char value[16] = {};
             const std::int32_t rc = halvik_Session_Get_EventFieldValue(s, "A1", value, 15, &copied);
             return Values(rc) + Text(value, copied);
         }},
        {"DEV_GET_WAVEBLOCK32",
         [](halvik_session* s) {
             std::int32_t samples[4] = {}, count = 0;
             const std::int32_t rc = halvik_Session_DEV_GET_WAVEBLOCK32(s, 'A', 4, 1, samples, 4, &count);
             return Values(rc, {count, samples[0], samples[1]});
         }},
        {"Get_WaveformData32",
         [](halvik_session* s) {
             std::int32_t samples[8] = {}, count = 0;
             const std::int32_t rc = halvik_Session_Get_WaveformData32(s, 'A', 4, samples, 8, &count);
             return Values(rc, {count, samples[0], samples[1], samples[2], samples[3]});
         }},
        {"SendCmd", [](halvik_session* s) { return Values(halvik_Session_SendCmd(s, "GET TIME", 8)); }},
        {"WaitCmdResp",
         [](halvik_session* s) {
             std::int32_t length = 0;
             const std::int32_t rc = halvik_Session_WaitCmdResp(s, &length);
             return Values(rc, {length});
         }},
        {"Get_Response",
         [](halvik_session* s) {
             std::int32_t copied = 0;
             char text[64] = {};
             const std::int32_t rc = halvik_Session_Get_Response(s, text, sizeof text, &copied);
             return Values(rc) + Text(text, copied);
         }},
    };
}

// Shared between RunWorkload, which keeps current_call up to date, and the hook, which copies it
// when the failure comes. That is how a failed allocation is traced to the call that asked for it.
struct Injection {
    std::uint64_t serial = 0;
    int current_call = -1;
    bool failed = false;
    int failed_call = -1;  // the call during which it came
};

// Refuses the one allocation whose serial matches and lets the others through. The sweep relies on
// serials counting from 1 again in each run.
bool FailInjected(std::uint64_t serial, std::size_t, void* context) {
    auto* injection = static_cast<Injection*>(context);
    const bool fail = serial == injection->serial;
    if (fail && !injection->failed) {
        injection->failed = true;
        injection->failed_call = injection->current_call;
    }
    return fail;
}

// Differs from -1, which stands for no call yet, and from the workload's indices, which start at
// 0.
constexpr int kCreate = -2;  // the call number of halvik_Session_Create

// The first outcome is that of Create, followed by one for each call made. The cause stays empty
// when nothing failed or when the failure came in Create.
struct WorkloadRun {
    std::vector<std::string> outcomes;
    std::string cause;  // LastError's result and text after the failed call
};

// Runs Create, the workload and Destroy; with an injection, stops after the
// call during which the allocation failed.
WorkloadRun RunWorkload(Injection* injection) {
    // A new server for each run, because a run that stops early leaves replies unused and they
    // would answer the wrong requests in the next.
    ScriptedServer server;
    for (const std::string& reply : kReplies) server.Reply(reply);
    const std::vector<SessionCall> calls = Workload(server);
    WorkloadRun run;
    // Set before the hook goes in, so that the very first allocation is already put down to
    // Create.
    if (injection != nullptr) injection->current_call = kCreate;
    mem::SetFailureHook(injection != nullptr ? FailInjected : nullptr, injection);
    halvik_session* session = nullptr;
    const std::int32_t created = halvik_Session_Create(&session);
    // The 1 or 0 records whether a session was handed out, so a Create that fails yet sets the
    // pointer shows up as a difference.
    run.outcomes.push_back(Values(created, {session != nullptr ? 1 : 0}));
    for (std::size_t i = 0; session != nullptr && i < calls.size(); ++i) {
        if (injection != nullptr) injection->current_call = static_cast<int>(i);
        run.outcomes.push_back(calls[i].run(session));
        if (injection != nullptr && injection->failed && injection->failed_call == static_cast<int>(i)) {
            char text[300];
            std::int32_t os_error = 0, length = 0;
            // Asked at once, on the same session, before another call can replace the error. The
            // hook is still in place, but its one serial has already gone by.
            const std::int32_t rc = halvik_Session_LastError(session, &os_error, text, sizeof text, &length);
            run.cause = Values(rc) + Text(text, length);
            break;
        }
    }
    // The hook holds a pointer to the caller's Injection and must not outlast this run. Destroy
    // therefore runs without it, and also gets the null session of a failed Create.
    mem::SetFailureHook(nullptr, nullptr);
    halvik_Session_Destroy(session);
    return run;
}

TEST(SessionAllocationFailureTest, EveryAllocationFailsInTurn) {
    // Both counts are taken before the first run, so anything a run still holds after Destroy
    // shows against them.
    const std::int64_t blocks = mem::LiveBlocks();
    const int descriptors = OpenDescriptors();
    const WorkloadRun golden = RunWorkload(nullptr);
    // The extra one is Create. The temporary server only supplies a port, as the calls are counted
    // and not run.
    ASSERT_EQ(golden.outcomes.size(), Workload(ScriptedServer()).size() + 1);
    // Outcome 12 is Get_WaveformData32, which joins both blocks. The 24-bit samples are
    // sign-extended: 800000 gives -8388608, 7FFFFF gives 8388607, FFFFFF gives -1 and 000001 gives
    // 1.
    EXPECT_EQ(golden.outcomes[12], "0 4 -8388608 8388607 -1 1");
    EXPECT_EQ(mem::LiveBlocks(), blocks);
    std::uint64_t serial = 1;
    // The number of allocations is not known beforehand. The sweep ends at the first serial that
    // no allocation reaches, and the limit of 500 keeps it from going on for ever.
    for (;; ++serial) {
        ASSERT_LT(serial, 500u) << "the workload never runs through untouched";
        Injection injection;
        injection.serial = serial;
        const WorkloadRun run = RunWorkload(&injection);
        const std::string when = " (allocation " + std::to_string(serial) + ")";
        EXPECT_EQ(mem::LiveBlocks(), blocks) << "a block leaked" << when;
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor leaked" << when;
        // The serial lies beyond the last allocation, so this run had the hook set but met no
        // failure and must match the undisturbed one in full.
        if (!injection.failed) {
            EXPECT_EQ(run.outcomes, golden.outcomes) << when;
            break;
        }
        if (injection.failed_call == kCreate) {
            EXPECT_EQ(run.outcomes[0], Values(RC_OUT_OF_MEMORY, {0})) << when;
            continue;
        }
        // Shifted by one for Create. A failure in Connect, call 1, is outcome 2: three outcomes
        // are expected, and the first two must equal the undisturbed ones.
        const std::size_t failed = static_cast<std::size_t>(injection.failed_call) + 1;
        ASSERT_EQ(run.outcomes.size(), failed + 1) << when;
        for (std::size_t i = 0; i < failed; ++i) EXPECT_EQ(run.outcomes[i], golden.outcomes[i]) << when;
        EXPECT_EQ(std::stoi(run.outcomes[failed]), RC_OUT_OF_MEMORY) << run.outcomes[failed] << when;
        // These 18 characters are LastError's own result and the start of its text. The closing
        // space requires that more follows, which is left unchecked.
        EXPECT_EQ(run.cause.substr(0, 18), "100 out of memory ") << run.cause << when;
        // Stops at the first serial that goes wrong, so that one fault is not reported again for
        // each serial after it.
        if (HasFailure()) break;
    }
    // The last serial touched nothing, hence one less.
    std::printf("%llu allocations of the session interface failed in turn\n",
                static_cast<unsigned long long>(serial - 1));
    EXPECT_GE(serial, 10u) << "the workload allocated too little to be a test";
    EXPECT_EQ(RunWorkload(nullptr).outcomes, golden.outcomes) << "after the failures";
}

}  // namespace
}  // namespace halvik::testing
