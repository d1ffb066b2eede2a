// durvex-sim's replies read through the library's own exports.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "halvik.h"
#include "model.h"
#include "sim_process.h"
#include "wave_blocks.h"

namespace {

using tools_test::SimProcess;

// Picks the getter that belongs to the return code, and any other code gives an empty string. The
// buffer starts zeroed and the size passed is one less than its own, 511 of 512, so a message cut
// to fit still ends in a zero.
std::string ServerText(std::int32_t rc) {
    char text[512] = {};
    std::int32_t written = 0;
    if (rc == RC_SERVER_ERROR) halvik_Get_ERROR_Msg(text, sizeof text - 1, &written);
    if (rc == RC_SERVER_WARNING) halvik_Get_WARNING_Msg(text, sizeof text - 1, &written);
    return text;
}

// The data is built once and kept in a static, so the returned reference stays valid after the
// call. An id that the data does not hold throws, which fails the test that asked for it.
const durvex::Device& DefaultDevice(char id) {
    static const durvex::DataSet data = durvex::DefaultDataSet();
    for (const durvex::Device& d : data.devices) {
        if (d.id == id) return d;
    }
    throw std::logic_error("no such device in the built-in data");
}

// A test has no server until it calls Start, because the command-line options differ from test to
// test. TearDown runs before the members are destroyed, so the library disconnects while the
// simulator process object still exists.
class SimThroughLibrary : public ::testing::Test {
protected:
    // The ASSERT leaves only this function. If the connect fails, the test body still goes on and
    // its own library calls report further failures.
    void Start(const std::vector<std::string>& options = {}) {
        sim_ = std::make_unique<SimProcess>(options);
        ASSERT_EQ(halvik_Connect("127.0.0.1", sim_->Port()), RC_OK);
    }
    // The time-out belongs to the library and not to a connection, so it is set again before each
    // test. A test that needs a shorter one sets it in its body, which runs after this.
    void SetUp() override { halvik_Set_Timeout(5); }
    void TearDown() override { halvik_Disconnect(); }

    std::unique_ptr<SimProcess> sim_;
};

// Fetches every block of the waveform and checks each against the data served.
void ExpectWaveform(char id, const durvex::Waveform& w) {
    // The tests call this in loops, so the trace is what tells a reader which device and waveform
    // a failure belongs to.
    SCOPED_TRACE(std::string("device ") + id + " waveform " + std::to_string(w.number));
    double interval = 0, scale = 0, offset = 0;
    std::int32_t count = 0, bits = 0, trigger = 0, blocks = 0;
    ASSERT_EQ(halvik_DEV_GET_WAVEINFO(id, w.number, &interval, &count, &scale, &offset, &bits, &trigger, &blocks),
              RC_OK);
    // The tolerance is relative to the expected value, so it suits tiny intervals as well as large
    // scales. An expected value of 0 gives a tolerance of 0 and must match exactly.
    EXPECT_NEAR(interval, w.sample_interval, std::abs(w.sample_interval) * 1e-8);
    EXPECT_NEAR(scale, w.scale, std::abs(w.scale) * 1e-8);
    EXPECT_EQ(count, static_cast<std::int32_t>(w.samples.size()));
    EXPECT_EQ(bits, w.bits);
    EXPECT_EQ(trigger, w.trigger);
    ASSERT_EQ(blocks, w.BlockCount());
    // A sample takes at least one hex digit, at 4 bits, so a reply within the limit cannot hold
    // more samples than it has bytes. This buffer is therefore large enough for a block of any
    // width.
    std::vector<std::int16_t> samples(HALVIK_RESPONSE_LIMIT);
    // Blocks are numbered from 1, and block 0 is refused by the server.
    for (std::int32_t k = 1; k <= blocks; ++k) {
        std::int32_t stored = 0;
        // RC_OK means the library found the block's checksum right.
        ASSERT_EQ(halvik_DEV_GET_WAVEBLOCK(id, w.number, k, samples.data(), HALVIK_RESPONSE_LIMIT, &stored), RC_OK)
            << k;
        // The response length counts the payload alone. The 2 adds the start and end bytes of the
        // frame, which count towards the limit as well.
        EXPECT_LE(halvik_Get_RespLen() + 2, HALVIK_RESPONSE_LIMIT) << k;
        const auto expected = durvex::BlockSamples(w, k);
        ASSERT_EQ(stored, static_cast<std::int32_t>(expected.size())) << k;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The library hands out 16-bit samples, so wider ones are compared by their low 16
            // bits. The largest 32-bit sample, 0x7FFFFFFF, is expected as 0xFFFF, which is -1, and
            // the smallest 24-bit one, 0x800000, as 0.
            ASSERT_EQ(samples[i], static_cast<std::int16_t>(expected[i])) << "block " << k << " sample " << i;
        }
    }
}

TEST_F(SimThroughLibrary, EveryBuiltInBlockDecodesToTheServedSamples) {
    Start();
    for (const durvex::Device& d : durvex::DefaultDataSet().devices) {
        for (const durvex::Waveform& w : d.waveforms) ExpectWaveform(d.id, w);
    }
}

// Extreme and small values at every width, in the largest blocks a frame holds.
TEST_F(SimThroughLibrary, EveryWidthAtTheLargestBlockStaysWithinTheLimit) {
    nlohmann::json waves = nlohmann::json::array();
    // The widths run from 4 to 32 in steps of one hex digit. Each width also serves as its
    // waveform's number, so the second loop can ask for the waveform by width.
    for (int bits = 4; bits <= 32; bits += 4) {
        const std::int64_t pattern[] = {durvex::SampleMin(bits), durvex::SampleMax(bits), -1, 0, 1};
        std::vector<std::int64_t> samples;
        const int largest = durvex::LargestBlock(bits);
        // Two full blocks and three samples more give three blocks, so the short last block is
        // tested too. The five-value pattern repeats across the block borders.
        for (int i = 0; i < 2 * largest + 3; ++i) samples.push_back(pattern[i % 5]);
        waves.push_back({{"number", bits}, {"bits", bits}, {"block_samples", largest}, {"samples", samples}});
    }
    // The extra pair of braces makes "devices" an array that holds one object. Without it the JSON
    // library would build the device object itself as the value.
    const std::string path =
        tools_test::WriteTempFile(nlohmann::json{{"devices", {{{"id", "W"}, {"waveforms", waves}}}}}.dump());
    durvex::DataSet data;
    // The file has to exist until Start has connected, because the simulator takes its data from
    // it. Only then is it unlinked.
    Start({"--data", path});
    ::unlink(path.c_str());
    for (int bits = 4; bits <= 32; bits += 4) {
        // The expected waveform is built again by the same rule as the served one. Interval, scale
        // and trigger are left out of the file and not set here, so the check also needs the file
        // parser's defaults to equal those of a new Waveform.
        durvex::Waveform w;
        w.number = bits;
        w.bits = bits;
        w.block_samples = durvex::LargestBlock(bits);
        const std::int64_t pattern[] = {durvex::SampleMin(bits), durvex::SampleMax(bits), -1, 0, 1};
        for (int i = 0; i < 2 * w.block_samples + 3; ++i)
            w.samples.push_back(static_cast<std::int32_t>(pattern[i % 5]));
        ExpectWaveform('W', w);
    }
}

TEST_F(SimThroughLibrary, WholeWaveformGathersAllBlocks) {
    Start();
    const durvex::Waveform& w = DefaultDevice('A').waveforms[0];
    // The ten spare elements let the count differ from the capacity, so a call that merely
    // returned the buffer's size would be caught.
    std::vector<std::int16_t> samples(w.samples.size() + 10);
    std::int32_t count = 0;
    ASSERT_EQ(halvik_Get_WaveformData('A', w.number, samples.data(), static_cast<std::int32_t>(samples.size()), &count),
              RC_OK);
    ASSERT_EQ(count, static_cast<std::int32_t>(w.samples.size()));
    // There is no cast to 16 bits here, so this relies on the first waveform of device A holding
    // only samples that fit in 16 bits.
    for (std::size_t i = 0; i < w.samples.size(); ++i) ASSERT_EQ(samples[i], w.samples[i]) << i;
}

// One request for an event and its expected outcome. The rows of a table run on one connection, so
// a row's result depends on the rows before it.
struct NavStep {
    char device;
    std::int32_t selector;
    std::int32_t rc;
    int index;  // into the device's events; -1 when no event comes back
};

TEST_F(SimThroughLibrary, EventNavigationStopsAtBothEndsWithAWarning) {
    Start();
    // The server keeps a position for each device. A has none at first, so CURRENT and NEXT are
    // errors. After FIRST, a refused PREV leaves it at 0, and after LAST, at 4, a refused NEXT
    // leaves it there. Moving T to its last event does not disturb A, which is still at 3. Device
    // 7 exists but has no events, hence a warning, while Q does not exist, hence an error.
    const NavStep steps[] = {
        {'A', ES_CURRENT, RC_SERVER_ERROR, -1},
        {'A', ES_NEXT, RC_SERVER_ERROR, -1},
        {'A', ES_FIRST, RC_OK, 0},
        {'A', ES_PREV, RC_SERVER_WARNING, -1},
        {'A', ES_CURRENT, RC_OK, 0},
        {'A', ES_NEXT, RC_OK, 1},
        {'A', ES_LAST, RC_OK, 4},
        {'A', ES_NEXT, RC_SERVER_WARNING, -1},
        {'A', ES_CURRENT, RC_OK, 4},
        {'A', ES_PREV, RC_OK, 3},
        {'T', ES_LAST, RC_OK, 1},
        {'A', ES_CURRENT, RC_OK, 3},
        {'7', ES_FIRST, RC_SERVER_WARNING, -1},
        {'7', ES_LAST, RC_SERVER_WARNING, -1},
        {'Q', ES_FIRST, RC_SERVER_ERROR, -1},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const NavStep& s = steps[i];
        std::int32_t number = 0, type = 0, length = 0;
        char text[64];
        const std::int32_t rc = halvik_DEV_GET_EVENT(s.device, s.selector, &number, &type, text, sizeof text, &length);
        ASSERT_EQ(rc, s.rc) << "step " << i;
        if (s.index >= 0) {
            // The device is looked up only for rows that expect an event, so the unknown Q does
            // not reach the throw in DefaultDevice.
            EXPECT_EQ(number, DefaultDevice(s.device).events[static_cast<std::size_t>(s.index)].number) << i;
        } else {
            // A refusal has to carry a message as well as a code, and the code decides which of
            // the two message getters is read.
            EXPECT_NE(ServerText(rc), "") << "step " << i;
        }
    }
}

// EXPECT is used here because the ASSERT macros need a function that returns void. The string is
// built from the copied count, so it does not depend on a terminating zero.
std::string FieldName(std::int32_t field) {
    char name[256];
    std::int32_t copied = 0;
    EXPECT_EQ(halvik_Get_EventFieldName(field, name, 255, &copied), RC_OK);
    return std::string(name, static_cast<std::size_t>(copied));
}

// The key is the field's name with its equals sign. Validation refuses data whose field names
// contain one, so the sign marks the end of the name.
std::string FieldValue(const std::string& name) {
    char value[256];
    std::int32_t copied = 0;
    EXPECT_EQ(halvik_Get_EventFieldValue((name + "=").c_str(), value, 255, &copied), RC_OK);
    return std::string(value, static_cast<std::size_t>(copied));
}

// The accessors take no device or event number. They read the event fetched last, so this must run
// straight after the DEV_GET_EVENT call for the same event, with no other command between.
void ExpectEvent(const durvex::Event& e) {
    SCOPED_TRACE("event " + std::to_string(e.number));
    std::int32_t t[6];
    // Starting at -1 makes a fraction that was not written show up as a mismatch.
    double fraction = -1;
    ASSERT_EQ(halvik_Get_EventTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &fraction), RC_OK);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t[i], e.time[static_cast<std::size_t>(i)]) << i;
    EXPECT_NEAR(fraction, e.time_fraction, 1e-9);
    std::int32_t wave = 0, sample = 0;
    const std::int32_t rc = halvik_Get_EventWaveInfo(&wave, &sample);
    if (e.wave) {
        ASSERT_EQ(rc, RC_OK);
        EXPECT_EQ(wave, e.wave->first);
        EXPECT_EQ(sample, e.wave->second);
    } else {
        // An event without a waveform is a normal case, reported by its own code and not by zeros
        // in the outputs.
        EXPECT_EQ(rc, RC_NOT_FOUND);
    }
    std::int32_t fields = 0;
    ASSERT_EQ(halvik_Get_EventNumFields(&fields), RC_OK);
    ASSERT_EQ(fields, static_cast<std::int32_t>(e.fields.size()));
    // Fields are numbered from 1 in the library and from 0 in the data. Each value is then looked
    // up by the name, not by the number.
    for (std::int32_t f = 1; f <= fields; ++f) {
        const auto& [name, value] = e.fields[static_cast<std::size_t>(f - 1)];
        EXPECT_EQ(FieldName(f), name);
        EXPECT_EQ(FieldValue(name), value);
    }
}

TEST_F(SimThroughLibrary, EveryEventReadsBackThroughTheAccessors) {
    Start();
    for (const durvex::Device& d : durvex::DefaultDataSet().devices) {
        // The first request must be FIRST, because NEXT is an error while the device has no
        // current event. A device without events skips the loop.
        for (std::size_t i = 0; i < d.events.size(); ++i) {
            const durvex::Event& e = d.events[i];
            std::int32_t number = 0, type = 0, length = 0;
            char text[64];
            ASSERT_EQ(
                halvik_DEV_GET_EVENT(d.id, i == 0 ? ES_FIRST : ES_NEXT, &number, &type, text, sizeof text, &length),
                RC_OK);
            EXPECT_EQ(number, e.number);
            EXPECT_EQ(type, e.type);
            EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), e.type_text);
            ExpectEvent(e);
        }
    }
}

TEST_F(SimThroughLibrary, ListingsMatchTheData) {
    Start();
    const durvex::DataSet data = durvex::DefaultDataSet();
    std::int32_t count = 0;
    ASSERT_EQ(halvik_GET_DEVICES(&count), RC_OK);
    ASSERT_EQ(count, static_cast<std::int32_t>(data.devices.size()));
    // The listing numbers devices from 1 in the order of the data, so entry n is compared with
    // element n - 1.
    for (std::int32_t n = 1; n <= count; ++n) {
        const durvex::Device& d = data.devices[static_cast<std::size_t>(n - 1)];
        std::int32_t id = 0, copied = 0;
        char text[256];
        ASSERT_EQ(halvik_Get_DeviceInfo(n, &id, text, sizeof text, &copied), RC_OK) << n;
        EXPECT_EQ(id, d.id);
        EXPECT_EQ(std::string(text, static_cast<std::size_t>(copied)), d.name + ":" + d.id + ":" + d.description);
    }
    // A null name asks for all logs, while the calls further down name a single one.
    ASSERT_EQ(halvik_GET_LOG(nullptr, &count), RC_OK);
    ASSERT_EQ(count, static_cast<std::int32_t>(data.logs.size()));
    for (std::int32_t n = 1; n <= count; ++n) {
        // The server sends a log's lines joined by CR LF with none after the last, so the lines
        // "x" and "y" arrive as 4 bytes.
        std::string joined;
        for (const std::string& line : data.logs[static_cast<std::size_t>(n - 1)].lines) {
            joined += (joined.empty() ? "" : "\r\n") + line;
        }
        std::int32_t length = -1, copied = 0;
        char entry[256];
        ASSERT_EQ(halvik_Get_LogInfo(n, entry, sizeof entry, &length, &copied), RC_OK);
        ASSERT_EQ(length, static_cast<std::int32_t>(joined.size())) << n;
        // The info call gives the length first, so the buffer can be sized to it plus one byte for
        // a terminator. The filler shows up in the comparison if fewer bytes are written than
        // reported.
        std::vector<char> contents(joined.size() + 1, '#');
        ASSERT_EQ(halvik_Get_LogContents(n, contents.data(), length + 1, &copied), RC_OK);
        EXPECT_EQ(std::string(contents.data(), static_cast<std::size_t>(copied)), joined);
    }
    ASSERT_EQ(halvik_GET_LOG("ERRORS", &count), RC_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(halvik_GET_LOG("nothing", &count), RC_SERVER_ERROR);
    EXPECT_NE(ServerText(RC_SERVER_ERROR).find("No such log"), std::string::npos);
}

// A command, the code it should return and the states expected afterwards. A call that only
// returns RC_OK sends nothing, so its row checks the state alone.
struct ControlStep {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t rc;
    std::int32_t script;  // states that GET STATUS reports next
    std::int32_t run;
};

TEST_F(SimThroughLibrary, RunStatesFollowTheControlCommands) {
    Start();
    // Each row starts from the state the previous one left, so rows cannot be moved freely.
    // Repeating a command whose state already holds is a warning, while one that does not suit the
    // state is an error. A failed DO leaves ERROR standing through the open and source commands
    // until the reset.
    const ControlStep steps[] = {
        {"nothing yet", [] { return RC_OK; }, RC_OK, RS_STOP, RS_IDLE},
        {"pause while stopped", [] { return halvik_SCRIPT_Ctrl(SA_PAUSE); }, RC_SERVER_ERROR, RS_STOP, RS_IDLE},
        {"run", [] { return halvik_SCRIPT_Ctrl(SA_RUN); }, RC_OK, RS_RUN, RS_IDLE},
        {"run again", [] { return halvik_SCRIPT_Ctrl(SA_RUN); }, RC_SERVER_WARNING, RS_RUN, RS_IDLE},
        {"source while running", [] { return halvik_SCRIPT_SOURCE("b.dsc"); }, RC_SERVER_ERROR, RS_RUN, RS_IDLE},
        {"pause", [] { return halvik_SCRIPT_Ctrl(SA_PAUSE); }, RC_OK, RS_PAUSE, RS_IDLE},
        {"run while paused", [] { return halvik_SCRIPT_Ctrl(SA_RUN); }, RC_SERVER_ERROR, RS_PAUSE, RS_IDLE},
        {"resume", [] { return halvik_SCRIPT_Ctrl(SA_RESUME); }, RC_OK, RS_RUN, RS_IDLE},
        {"do", [] { return halvik_DO("MEASURE 5"); }, RC_OK, RS_RUN, RS_RUN},
        {"do finished", [] { return RC_OK; }, RC_OK, RS_RUN, RS_IDLE},
        {"end", [] { return halvik_SCRIPT_Ctrl(SA_END); }, RC_OK, RS_STOP, RS_IDLE},
        {"end again", [] { return halvik_SCRIPT_Ctrl(SA_END); }, RC_SERVER_WARNING, RS_STOP, RS_IDLE},
        {"empty do", [] { return halvik_DO(""); }, RC_SERVER_ERROR, RS_STOP, RS_IDLE},
        {"failing do", [] { return halvik_DO("FAIL now"); }, RC_OK, RS_STOP, RS_ERROR},
        {"open", [] { return halvik_FILE_OPEN("run 7.dat"); }, RC_OK, RS_STOP, RS_ERROR},
        {"open nothing", [] { return halvik_FILE_OPEN(""); }, RC_SERVER_ERROR, RS_STOP, RS_ERROR},
        {"source", [] { return halvik_SCRIPT_SOURCE("b.dsc"); }, RC_OK, RS_STOP, RS_ERROR},
        {"reset", [] { return halvik_RESET(); }, RC_OK, RS_STOP, RS_IDLE},
    };
    for (const ControlStep& s : steps) {
        EXPECT_EQ(s.call(), s.rc) << s.what;
        std::int32_t script = -1, run = -1;
        // Ask for the status exactly once per row. A DO reports RUN in the first status after it
        // and IDLE in the next, so a second request here would use up the change that "do
        // finished" expects.
        ASSERT_EQ(halvik_GET_STATUS(&script, &run), RC_OK) << s.what;
        EXPECT_EQ(script, s.script) << s.what;
        EXPECT_EQ(run, s.run) << s.what;
    }
}

TEST_F(SimThroughLibrary, ExitStopsTheServer) {
    Start();
    ASSERT_EQ(halvik_EXIT(), RC_OK);
    // The process has to end by itself with code 0. The status request after it may fail with any
    // code, since only success would be wrong.
    EXPECT_EQ(sim_->WaitForExit(), 0);
    std::int32_t script = 0, run = 0;
    EXPECT_NE(halvik_GET_STATUS(&script, &run), RC_OK);
}

// Sends the text as it stands and returns the whole payload, with its leading OK, WARNING or
// ERROR. The two failure texts are in parentheses, so they cannot be taken for a reply.
std::string RawReply(const std::string& command) {
    std::int32_t length = 0;
    if (halvik_SendCmd(command.data(), static_cast<std::int32_t>(command.size())) != RC_OK) return "(send failed)";
    if (halvik_WaitCmdResp(&length) != RC_OK) return "(no reply)";
    std::string payload(static_cast<std::size_t>(length), '\0');
    std::int32_t copied = 0;
    halvik_Get_Response(payload.data(), length, &copied);
    return payload;
}

TEST_F(SimThroughLibrary, RefusalsSayWhatWasWrong) {
    Start();
    const struct {
        std::string command;
        const char* reply;
    } cases[] = {
        {"HELLO", "ERROR Unknown command: HELLO"},
        {"", "ERROR Empty command"},
        {std::string(5000, 'x'), "ERROR Command too long"},
        {"GET NOTHING", "ERROR Unknown GET request"},
        {"DEV Q GET EVENT FIRST", "ERROR No such device: Q"},
        {"DEV A GET EVENT SIDEWAYS", "ERROR Unknown event selector"},
        {"DEV A GET WAVEINFO 99", "ERROR No such waveform: 99"},
        {"DEV A GET WAVEINFO x", "ERROR Bad waveform number"},
        {"DEV A GET WAVEBLOCK 1 0", "ERROR No such block: 0"},
        {"DEV A GET WAVEBLOCK 1 5", "ERROR No such block: 5"},
        {"SCRIPT JUMP", "ERROR Unknown script command"},
    };
    for (const auto& c : cases) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix and lets a reply say more. A failure sends the command a second time for the
        // message, cut to 40 characters because one command has 5000.
        EXPECT_EQ(RawReply(c.command).rfind(c.reply, 0), 0u)
            << c.command.substr(0, 40) << " -> " << RawReply(c.command);
    }
    // Through a command export the text reaches the host as the error message.
    double d = 0;
    std::int32_t i = 0;
    // The outputs share variables because their values do not matter when the call is refused. The
    // message getter returns the text without the leading ERROR.
    EXPECT_EQ(halvik_DEV_GET_WAVEINFO('A', 99, &d, &i, &d, &d, &i, &i, &i), RC_SERVER_ERROR);
    EXPECT_EQ(ServerText(RC_SERVER_ERROR), "No such waveform: 99 on device A");
}

// The options choose one fault of the simulator, and the list gives the code of each status
// request in turn.
struct FaultCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::int32_t> status_results;  // successive GET STATUS; reconnect after a socket error
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SimFaults : public SimThroughLibrary, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaults, HostsSeeTheFaultAndRecover) {
    // This replaces the 5 seconds from SetUp. A dropped reply then costs one second, while the
    // delayed one, at 300 ms, still arrives in time.
    halvik_Set_Timeout(1);
    Start(GetParam().options);
    for (std::size_t i = 0; i < GetParam().status_results.size(); ++i) {
        std::int32_t script = 0, run = 0;
        const std::int32_t rc = halvik_GET_STATUS(&script, &run);
        EXPECT_EQ(rc, GetParam().status_results[i]) << "command " << i + 1;
        // Only a socket error needs a new connection. After a time-out the same one is used again,
        // as the drop case shows with RC_TIMEOUT and then RC_OK. With close_after, two requests
        // succeed, the third fails, and two more succeed after the reconnect.
        if (rc == RC_SOCKET_ERROR) {
            ASSERT_EQ(halvik_Connect("127.0.0.1", sim_->Port()), RC_OK);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimFaults,
    ::testing::Values(FaultCase{"split", {"--split", "3"}, {RC_OK, RC_OK}},
                      FaultCase{"delay", {"--delay-ms", "300"}, {RC_OK}},
                      FaultCase{"drop", {"--drop-reply", "1"}, {RC_TIMEOUT, RC_OK}},
                      FaultCase{"close_after", {"--close-after", "2"}, {RC_OK, RC_OK, RC_SOCKET_ERROR, RC_OK, RC_OK}},
                      FaultCase{"oversize", {"--oversize-reply", "2"}, {RC_OK, RC_RESPONSE_TOO_LARGE}}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(SimThroughLibrary, ServesTheNextClientAfterJunkAndAnAbruptDisconnect) {
    // This test starts its own simulator instead of calling Start, so that the raw socket is the
    // first client and not the library.
    SimProcess sim;
    const int rude = tools_test::ConnectLoopback(sim.Port());
    ASSERT_GE(rude, 0);
    const char junk[] = "junk\x03\x02GET STATUS\x03\x02GET DEV";  // answered once, then cut off mid-frame
    ASSERT_EQ(::send(rude, junk, sizeof junk - 1, 0), static_cast<ssize_t>(sizeof junk - 1));
    linger hard{1, 0};  // close with a reset, as a crashed host would
    ::setsockopt(rude, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(rude);
    // The second round shows that the server also takes a new client after an orderly disconnect,
    // not only after the reset.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(halvik_Connect("127.0.0.1", sim.Port()), RC_OK);
        std::int32_t script = -1, run = -1;
        EXPECT_EQ(halvik_GET_STATUS(&script, &run), RC_OK) << round;
        EXPECT_EQ(script, RS_STOP);
        halvik_Disconnect();
    }
}

}  // namespace
