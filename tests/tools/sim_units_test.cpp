// The simulator's framing, sample encoding and data files.
#include <gtest/gtest.h>

#include <vector>

#include "frame.h"
#include "json_data.h"
#include "reply.h"
#include "wave_blocks.h"

namespace {

using durvex::FrameEvent;

struct FrameCase {
  const char* name;
  std::vector<std::string> reads;  // arriving pieces
  std::vector<std::pair<FrameEvent::Kind, std::string>> expected;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class SimFrameReader : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SimFrameReader, FindsCommandsInTheStream) {
  durvex::FrameReader reader;
  std::vector<FrameEvent> events;
  for (const std::string& piece : GetParam().reads) reader.Feed(piece, &events);
  ASSERT_EQ(events.size(), GetParam().expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, GetParam().expected[i].first) << i;
    if (events[i].kind == FrameEvent::kCommand) {
      EXPECT_EQ(events[i].text, GetParam().expected[i].second) << i;
    }
  }
}

const std::string kLong(durvex::kMaxCommand + 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Sim, SimFrameReader,
    ::testing::Values(
        FrameCase{"one", {"\x02GET STATUS\x03"}, {{FrameEvent::kCommand, "GET STATUS"}}},
        FrameCase{"pieces", {"\x02GE", "T ST", "ATUS\x03"}, {{FrameEvent::kCommand, "GET STATUS"}}},
        FrameCase{"two_in_one_read", {"\x02RESET\x03\x02" "EXIT\x03"},
                  {{FrameEvent::kCommand, "RESET"}, {FrameEvent::kCommand, "EXIT"}}},
        FrameCase{"junk_before", {"ab\x03\x02RESET\x03"},
                  {{FrameEvent::kDiscarded, ""}, {FrameEvent::kCommand, "RESET"}}},
        FrameCase{"restarted", {"\x02GET ST\x02RESET\x03"},
                  {{FrameEvent::kDiscarded, ""}, {FrameEvent::kCommand, "RESET"}}},
        FrameCase{"empty", {"\x02\x03"}, {{FrameEvent::kCommand, ""}}},
        FrameCase{"too_long_then_next", {"\x02" + kLong, "\x03\x02RESET\x03"},
                  {{FrameEvent::kTooLong, ""}, {FrameEvent::kCommand, "RESET"}}},
        FrameCase{"unfinished", {"\x02GET"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimBlocks, SamplesAreFixedWidthUpperCaseTwosComplement) {
  const struct {
    std::int32_t value;
    int bits;
    const char* hex;
  } cases[] = {{-2048, 12, "800"}, {-1, 12, "FFF"}, {5, 12, "005"},          {2047, 12, "7FF"},
               {-32768, 16, "8000"}, {255, 16, "00FF"}, {-1, 32, "FFFFFFFF"}, {-8388608, 24, "800000"},
               {7, 4, "7"},          {-8, 4, "8"}};
  for (const auto& c : cases) EXPECT_EQ(durvex::EncodeSample(c.value, c.bits), c.hex) << c.value << "/" << c.bits;
}

TEST(SimBlocks, ChecksumIsTheLow16BitsOfTheSignedSum) {
  EXPECT_EQ(durvex::BlockChecksum(std::vector<std::int32_t>{-2048, -1, 5}), 0xF804);
  EXPECT_EQ(durvex::BlockChecksum(std::vector<std::int32_t>{}), 0);
  EXPECT_EQ(durvex::BlockChecksum(std::vector<std::int32_t>{0x7FFFFFFF, 1}), 0);
}

TEST(SimBlocks, TheLargestBlockOfExtremeSamplesFitsInOneFrame) {
  for (int bits = 4; bits <= 32; bits += 4) {
    durvex::Waveform wave;
    wave.bits = bits;
    wave.blockSamples = durvex::LargestBlock(bits);
    wave.samples.assign(static_cast<std::size_t>(wave.blockSamples), static_cast<std::int32_t>(durvex::SampleMin(bits)));
    EXPECT_LE(durvex::WaveBlockReply('A', wave, 1).size() + 2, durvex::kReplyLimit) << bits;
    // Blocks as large as the limit allows, not far below it.
    EXPECT_GT(durvex::WaveBlockReply('A', wave, 1).size() + 2, durvex::kReplyLimit - 300) << bits;
  }
}

TEST(SimData, TheBuiltInSetIsServable) { EXPECT_EQ(durvex::Validate(durvex::DefaultDataSet()), ""); }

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
  EXPECT_EQ(z.events[0].fields[1], (std::pair<std::string, std::string>{"N", "2.5"}));
  EXPECT_EQ(z.waveforms[0].BlockCount(), 2);
  EXPECT_EQ(z.waveforms[1].samples.size(), 10u);
  EXPECT_EQ(data.script, "a.dsc");
  EXPECT_EQ(data.logs[0].lines.size(), 2u);
}

TEST(SimData, TheExampleFileLoads) {
  durvex::DataSet data;
  std::string error;
  ASSERT_TRUE(durvex::LoadDataFile(DURVEX_EXAMPLE_DATA, &data, &error)) << error;
  EXPECT_EQ(data.devices.size(), 2u);
}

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
  };
  for (const auto& c : cases) {
    durvex::DataSet data;
    std::string error;
    EXPECT_FALSE(durvex::ParseDataSet(c.json, &data, &error)) << c.json;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.json << " gave: " << error;
  }
}

}  // namespace
