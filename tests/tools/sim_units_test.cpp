// The simulator's framing, sample encoding, data files and dialogues.
#include <gtest/gtest.h>

#include <vector>

#include "frame.h"
#include "json_data.h"
#include "reply.h"
#include "simulator.h"
#include "validation.h"
#include "wave_blocks.h"

namespace {

using durvex::FrameEvent;

// For an event that is not a command only the kind is compared, so its expected text is left
// empty.
struct FrameCase {
    const char* name;
    std::vector<std::string> reads;  // arriving pieces
    std::vector<std::pair<FrameEvent::Kind, std::string>> expected;
};

// Makes the test framework print a case by its name instead of dumping the bytes of the struct.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class SimFrameReader : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SimFrameReader, FindsCommandsInTheStream) {
    // One reader takes all the pieces, so a command split over several reads depends on the state
    // it keeps between calls. Events are collected across all reads, and a case does not say which
    // read produced which event.
    durvex::FrameReader reader;
    std::vector<FrameEvent> events;
    for (const std::string& piece : GetParam().reads) reader.Feed(piece, &events);
    // The sizes must agree before the loop, which indexes the expected list by the number of
    // events found.
    ASSERT_EQ(events.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, GetParam().expected[i].first) << i;
        if (events[i].kind == FrameEvent::kCommand) {
            EXPECT_EQ(events[i].text, GetParam().expected[i].second) << i;
        }
    }
}

// One character over the limit, the shortest command that must be refused.
const std::string kLong(durvex::kMaxCommand + 1, 'x');

// The literal in two_in_one_read is split because E is a hex digit, and "\x02EXIT" would read it
// as part of the escape. A start byte inside a frame drops what came before and begins a new
// command. An overlong command gives one event however it arrives, and the reader is ready again
// after its end byte. An unfinished frame gives no event at all.
INSTANTIATE_TEST_SUITE_P(
    Sim, SimFrameReader,
    ::testing::Values(FrameCase{"one", {"\x02GET STATUS\x03"}, {{FrameEvent::kCommand, "GET STATUS"}}},
                      FrameCase{"pieces", {"\x02GE", "T ST", "ATUS\x03"}, {{FrameEvent::kCommand, "GET STATUS"}}},
                      FrameCase{"two_in_one_read",
                                {"\x02RESET\x03\x02"
                                 "EXIT\x03"},
                                {{FrameEvent::kCommand, "RESET"}, {FrameEvent::kCommand, "EXIT"}}},
                      FrameCase{"junk_before",
                                {"ab\x03\x02RESET\x03"},
                                {{FrameEvent::kDiscarded, ""}, {FrameEvent::kCommand, "RESET"}}},
                      FrameCase{"restarted",
                                {"\x02GET ST\x02RESET\x03"},
                                {{FrameEvent::kDiscarded, ""}, {FrameEvent::kCommand, "RESET"}}},
                      FrameCase{"empty", {"\x02\x03"}, {{FrameEvent::kCommand, ""}}},
                      FrameCase{"too_long_then_next",
                                {"\x02" + kLong, "\x03\x02RESET\x03"},
                                {{FrameEvent::kTooLong, ""}, {FrameEvent::kCommand, "RESET"}}},
                      FrameCase{"unfinished", {"\x02GET"}, {}}),
    [](const auto& named) { return std::string(named.param.name); });

// A sample becomes bits / 4 hex digits of its two's complement, padded with zeros. At 12 bits,
// -2048 is 4096 - 2048 = 2048, which is 800, and 5 is 005. The cases take values at the ends of
// the range, where a wrong mask or sign would show.
TEST(SimBlocks, SamplesAreFixedWidthUpperCaseTwosComplement) {
    const struct {
        std::int32_t value;
        int bits;
        const char* hex;
    } cases[] = {{-2048, 12, "800"},   {-1, 12, "FFF"},   {5, 12, "005"},       {2047, 12, "7FF"},
                 {-32768, 16, "8000"}, {255, 16, "00FF"}, {-1, 32, "FFFFFFFF"}, {-8388608, 24, "800000"},
                 {7, 4, "7"},          {-8, 4, "8"}};
    for (const auto& c : cases) EXPECT_EQ(durvex::EncodeSample(c.value, c.bits), c.hex) << c.value << "/" << c.bits;
}

TEST(SimBlocks, ChecksumIsTheLow16BitsOfTheSignedSum) {
    // The sum is -2048 - 1 + 5 = -2044, and 65536 - 2044 = 63492, which is 0xF804. An empty block
    // sums to 0. In the last case the sum is 0x80000000, beyond a signed 32-bit integer, and its
    // low 16 bits are 0.
    EXPECT_EQ(durvex::BlockChecksum(std::vector<std::int32_t>{-2048, -1, 5}), 0xF804);
    EXPECT_EQ(durvex::BlockChecksum(std::vector<std::int32_t>{}), 0);
    EXPECT_EQ(durvex::BlockChecksum(std::vector<std::int32_t>{0x7FFFFFFF, 1}), 0);
}

// Checks LargestBlock from both sides at each width. The reply plus its two frame bytes must not
// pass the limit, but must come within 300 bytes of it, so a block size that is merely cautious
// fails too.
TEST(SimBlocks, TheLargestBlockOfExtremeSamplesFitsInOneFrame) {
    for (int bits = 4; bits <= 32; bits += 4) {
        durvex::Waveform wave;
        wave.bits = bits;
        wave.block_samples = durvex::LargestBlock(bits);
        // Exactly one block of samples, so block 1 is a full one.
        wave.samples.assign(static_cast<std::size_t>(wave.block_samples),
                            static_cast<std::int32_t>(durvex::SampleMin(bits)));
        EXPECT_LE(durvex::WaveBlockReply('A', wave, 1).size() + 2, durvex::kReplyLimit) << bits;
        // Blocks as large as the limit allows, not far below it.
        EXPECT_GT(durvex::WaveBlockReply('A', wave, 1).size() + 2, durvex::kReplyLimit - 300) << bits;
    }
}

// Validate answers with a text that names the first problem, so an empty text means that the data
// is accepted.
TEST(SimData, TheBuiltInSetIsServable) { EXPECT_EQ(durvex::Validate(durvex::DefaultDataSet()), ""); }

// Reads a small file that uses each main section and checks that nothing of the built-in set
// remains, since only device Z is left afterwards.
TEST(SimData, AFileReplacesTheData) {
    durvex::DataSet data;
    std::string error;
    ASSERT_TRUE(durvex::ParseDataSet(R"({"script": "a.dsc",
      "devices": [{"id": "Z", "name": "z", "events": [{"number": 4, "fields": {"A": "1", "N": 2.5}}],
                   "waveforms": [{"number": 2, "bits": 8, "block_samples": 2, "samples": [1, -1, 127]},
                                 {"number": 3, "signal": {"kind": "sine", "count": 10}}]}],
      "logs": [{"name": "l", "lines": ["x", "y"]}]})",
                                     &data, &error))
        << error;
    ASSERT_EQ(data.devices.size(), 1u);
    const durvex::Device& z = data.devices[0];
    EXPECT_EQ(z.id, 'Z');
    // Field values are kept as text, so the JSON number 2.5 becomes "2.5" and is served like the
    // string next to it.
    EXPECT_EQ(z.events[0].fields[1], (std::pair<std::string, std::string>{"N", "2.5"}));
    // Three samples at two per block need two blocks, the second of them with one sample.
    EXPECT_EQ(z.waveforms[0].BlockCount(), 2);
    // A waveform may give a signal in place of samples. The loader expands it to its count, so
    // later code sees plain samples either way.
    EXPECT_EQ(z.waveforms[1].samples.size(), 10u);
    EXPECT_EQ(data.script, "a.dsc");
    EXPECT_EQ(data.logs[0].lines.size(), 2u);
}

TEST(SimData, TheStatusGivesTheRunStateAtStart) {
    durvex::DataSet data;
    std::string error;
    ASSERT_TRUE(durvex::ParseDataSet(
        R"({"script": "s.dsc", "status": {"script": "PAUSE", "do": "RUN", "file": "run 7.dat"}})", &data, &error))
        << error;
    // The simulator takes the data over, so the local set must not be read after this line.
    durvex::Simulator simulator(std::move(data));
    durvex::ConnectionState connection;
    // The order of the two requests matters, because the first reports the DO as RUN and the
    // second as IDLE. The second check cuts the reply to 34 characters, the length of its status
    // line, and ignores the source and file lines.
    EXPECT_EQ(simulator.Handle("GET STATUS", connection).payload,
              "OK GET STATUS SCRIPT=PAUSE DO=RUN\r\nSOURCE=s.dsc\r\nFILE=run 7.dat");
    // A DO running at start finishes as one started by a client does.
    EXPECT_EQ(simulator.Handle("GET STATUS", connection).payload.substr(0, 34), "OK GET STATUS SCRIPT=PAUSE DO=IDLE");
}

// The path comes from the build. The two counts are tied to the example file, so adding a device
// or a dialogue there means changing them here.
TEST(SimData, TheExampleFileLoads) {
    durvex::DataSet data;
    std::string error;
    ASSERT_TRUE(durvex::LoadDataFile(DURVEX_EXAMPLE_DATA, &data, &error)) << error;
    EXPECT_EQ(data.devices.size(), 2u);
    EXPECT_EQ(data.dialogues.size(), 4u);
}

// Each input has one fault, and the error must contain the given part, either the place, as in
// devices[0].id, or the reason. Samples are signed, so 200 does not fit in 8 bits, where the
// largest is 127. The \r\n in the log line is a JSON escape inside a raw string, so the parser
// sees real control characters.
TEST(SimData, BadFilesAreRefusedWithWhatAndWhere) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {"{", "parse"},
        {R"({"devices": 3})", "devices: expected an array"},
        {R"({"devicez": []})", "unknown key 'devicez'"},
        {R"({"devices": [{"id": "AB"}]})", "devices[0].id"},
        {R"({"devices": [{"id": "A"}, {"id": "A"}]})", "appears twice"},
        {R"({"devices": [{"id": "A", "waveforms": [{"number": 1, "bits": 10, "samples": []}]}]})", "bits"},
        {R"({"devices": [{"id": "A", "waveforms": [{"number": 1, "bits": 8, "samples": [200]}]}]})",
         "does not fit in 8 bits"},
        {R"({"devices": [{"id": "A", "waveforms": [{"number": 1, "bits": 16, "block_samples": 9999, "samples": [1]}]}]})",
         "block_samples"},
        {R"({"devices": [{"id": "A", "waveforms": [{"number": 1}]}]})", "either 'samples' or 'signal'"},
        {R"({"devices": [{"id": "A", "events": [{"number": 1, "wave": [5, 0]}]}]})", "waveform 5"},
        {R"({"devices": [{"id": "A", "events": [{"number": 1, "fields": {"A=B": "1"}}]}]})", "field name"},
        {R"({"logs": [{"name": "l", "lines": ["a\r\nb"]}]})", "control character"},
        {R"({"script": "s", "status": {"script": "GO"}})", "status.script: one of STOP, RUN, PAUSE, IDLE, ERROR"},
        {R"({"status": {"script": "RUN"}})", "status.script: a running or paused script needs 'script'"},
        {R"({"status": {"open": "x"}})", "status: unknown key 'open'"},
    };
    for (const auto& c : cases) {
        durvex::DataSet data;
        std::string error;
        // Each case gets a fresh set and error text, so nothing from the case before can satisfy
        // the search.
        EXPECT_FALSE(durvex::ParseDataSet(c.json, &data, &error)) << c.json;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.json << " gave: " << error;
    }
}

// A dialogue matches when its words equal the command's, whatever the case and the spacing.
// Anything else goes on to the built-in commands, so GET VERSION 2 and GET VERS get the usual GET
// error, and DEV B SELFTEST the usage text for DEV.
TEST(SimDialogues, MatchWholeWordsInAnyCaseAndLeaveTheBuiltInsAlone) {
    durvex::DataSet data;
    std::string error;
    ASSERT_TRUE(durvex::ParseDataSet(R"({"devices": [{"id": "A", "events": [{"number": 7}]}], "dialogues": [
      {"command": "GET VERSION", "ok": "GET VERSION=2.1"},
      {"command": "get config", "ok": ["GET CONFIG COUNT=2", "CFG1=a", ">more"]},
      {"command": "SELFTEST", "error": "Not supported"},
      {"command": "CALIBRATE", "warning": "Calibration is old"},
      {"command": "DEV A SELFTEST", "ok": "DEV A SELFTEST=PASS"}]})",
                                     &data, &error))
        << error;
    // The simulator owns the data from here on, and one connection state serves all the commands
    // below.
    durvex::Simulator simulator(std::move(data));
    durvex::ConnectionState connection;
    // The key used in a dialogue sets the first word of the reply: OK, WARNING or ERROR. A list
    // under "ok" is joined with CR LF, so the three lines of GET CONFIG come back as one payload.
    const struct {
        const char* command;
        const char* reply;  // the whole payload, or its start when it ends in '*'
    } cases[] = {
        {"GET VERSION", "OK GET VERSION=2.1"},
        {"get Version", "OK GET VERSION=2.1"},
        {" GET \t VERSION ", "OK GET VERSION=2.1"},
        {"GET VERSION 2", "ERROR Unknown GET request: VERSION 2"},
        {"GET VERS", "ERROR Unknown GET request: VERS"},
        {"GET CONFIG", "OK GET CONFIG COUNT=2\r\nCFG1=a\r\n>more"},
        {"SELFTEST", "ERROR Not supported"},
        {"CALIBRATE", "WARNING Calibration is old"},
        {"dev a selftest", "OK DEV A SELFTEST=PASS"},
        {"DEV B SELFTEST", "ERROR Usage: DEV <id> GET*"},
        {"GET STATUS", "OK GET STATUS SCRIPT=STOP*"},
        {"DEV A GET EVENT FIRST", "OK DEV A EVENT=7*"},
    };
    for (const auto& c : cases) {
        const std::string reply = simulator.Handle(c.command, connection).payload;
        std::string expected = c.reply;
        // The star is a mark of this table and not part of the reply. It is removed, and the reply
        // is then compared only up to the length that remains.
        if (expected.ends_with('*')) {
            expected.pop_back();
            EXPECT_EQ(reply.substr(0, expected.size()), expected) << c.command;
        } else {
            EXPECT_EQ(reply, expected) << c.command;
        }
    }
}

TEST(SimDialogues, BadDialoguesAreRefusedWithTheirPlace) {
    // This text alone is as long as the reply limit, so the OK in front of it pushes the reply
    // over.
    const std::string tooLong(durvex::kReplyLimit, 'x');
    const std::string longCommand(durvex::kMaxCommand + 1, 'x');
    const struct {
        std::string dialogues;
        const char* error;
    } cases[] = {
        {R"({})", "dialogues: expected an array"},
        {R"([{"command": "X"}])", "dialogues[0]: give exactly one of 'ok', 'warning' or 'error'"},
        {R"([{"command": "X", "ok": "A", "error": "B"}])", "dialogues[0]: give exactly one of"},
        {R"([{"command": "X", "reply": "OK X"}])", "dialogues[0]: unknown key 'reply'"},
        {R"([{"ok": "X"}])", "dialogues[0]: missing 'command'"},
        {R"([{"command": 5, "ok": "X"}])", "dialogues[0].command: expected a string"},
        {R"([{"command": "X", "ok": 5}])", "dialogues[0].ok: expected a string or an array of strings"},
        {R"([{"command": "X", "ok": ["A", 5]}])", "dialogues[0].ok[1]: expected a string"},
        {R"([{"command": "X", "error": ["A"]}])", "dialogues[0].error: expected a string"},
        {R"([{"command": " \t", "ok": "X"}])", "dialogues[0].command: must not be empty"},
        {R"([{"command": "A\u0001", "ok": "X"}])", "dialogues[0].command: holds a control character"},
        {R"([{"command": ")" + longCommand + R"(", "ok": "X"}])", "dialogues[0].command: is longer than the 4096"},
        {R"([{"command": "X", "ok": "Y"}, {"command": "get status", "ok": "X"}])",
         "dialogues[1].command: 'get status' is a built-in command"},
        {R"([{"command": "RESET ALL", "ok": "X"}])", "dialogues[0].command: 'RESET ALL' is a built-in command"},
        {R"([{"command": "DEV Z GET WAVEBLOCK 1 1", "ok": "X"}])", "is a built-in command"},
        {R"([{"command": "SCRIPT END NOW", "ok": "X"}])", "is a built-in command"},
        {R"([{"command": "GET VERSION", "ok": "A"}, {"command": "get  version", "ok": "B"}])",
         "dialogues[1].command: the same command as dialogues[0]"},
        {R"([{"command": "X", "ok": ""}])", "dialogues[0].ok: must not be empty"},
        {R"([{"command": "X", "ok": []}])", "dialogues[0].ok: must not be empty"},
        {R"([{"command": "X", "error": ""}])", "dialogues[0].error: must not be empty"},
        {R"([{"command": "X", "ok": ["A", "B\r\nC"]}])", "dialogues[0].ok: line 2 holds a control character"},
        {R"([{"command": "X", "warning": "a\nb"}])", "dialogues[0].warning: holds a control character"},
        {R"([{"command": "X", "ok": ")" + tooLong + R"("}])", "dialogues[0].ok: a reply of 16387 bytes exceeds"},
    };
    for (const auto& c : cases) {
        durvex::DataSet data;
        std::string error;
        // Each case gives only the value of "dialogues", and this wraps it into a whole file.
        const std::string json = R"({"dialogues": )" + c.dialogues + "}";
        // The message is cut to 80 characters because some cases hold thousands.
        EXPECT_FALSE(durvex::ParseDataSet(json, &data, &error)) << c.dialogues.substr(0, 80);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.dialogues.substr(0, 80) << " gave: " << error;
    }
}

}  // namespace
