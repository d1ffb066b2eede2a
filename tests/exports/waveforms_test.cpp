// Waveform transfer end to end against the scripted server: the commands on
// the wire, the description, single blocks with their header, echo and
// checksum checks, and whole waveforms gathered into one array.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "halvik.h"
#include "support/connected_test.h"

namespace {

using halvik::testing::ConnectedTest;
using halvik::testing::Frame;
using halvik::testing::Lines;

constexpr int32_t kUnset = 77;
constexpr double kUnsetReal = 7.7;
constexpr int16_t kUntouched = 0x5A5A;
constexpr int32_t kArraySize = 12;

const std::string kInfo = Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=2"});
const std::string kBlock1 = Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005"});
const std::string kBlock2 = Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:0", ">001FFF"});

// A host sample array pre-filled with a marker, so writes past the stored
// samples show.
struct HostSamples {
    HostSamples() : values(kArraySize, kUntouched) {}
    // The array as expected: `stored` first, the marker after them.
    static std::vector<int16_t> With(std::vector<int16_t> stored) {
        stored.resize(kArraySize, kUntouched);
        return stored;
    }
    std::vector<int16_t> values;
};

struct InfoOuts {
    int32_t Get(int32_t device = 'A', int32_t waveform = 4) {
        return halvik_DEV_GET_WAVEINFO(device, waveform, &info1, &info2, &info3, &info4, &info5, &info6, &blocks);
    }
    double info1 = kUnsetReal;
    int32_t info2 = kUnset;
    double info3 = kUnsetReal;
    double info4 = kUnsetReal;
    int32_t info5 = kUnset;
    int32_t info6 = kUnset;
    int32_t blocks = kUnset;
};

class WaveTest : public ConnectedTest {
protected:
    int32_t GetBlock(int32_t block, int32_t capacity, int32_t waveform = 4) {
        return halvik_DEV_GET_WAVEBLOCK('A', waveform, block, samples_.values.data(), capacity, &count_);
    }
    int32_t GetWaveform(int32_t capacity) {
        return halvik_Get_WaveformData('A', 4, samples_.values.data(), capacity, &count_);
    }
    // Sends one RESET and checks it is all the server ever received.
    void ExpectNothingElseSent() {
        server_.Reply("OK RESET");
        EXPECT_EQ(halvik_RESET(), RC_OK);
        ASSERT_TRUE(server_.WaitDone());
        EXPECT_EQ(server_.Received(), Frame("RESET"));
    }

    HostSamples samples_;
    int32_t count_ = kUnset;
};

// ---- Command texts --------------------------------------------------------

TEST_F(WaveTest, SendsDeviceCommandTexts) {
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { InfoOuts().Get('A', 4); }, "DEV A GET WAVEINFO 4"},
        {[] { InfoOuts().Get(0x4100 + 'z', -7); }, "DEV z GET WAVEINFO -7"},
        {[] { InfoOuts().Get('A', INT32_MIN); }, "DEV A GET WAVEINFO -2147483648"},
        {[this] { GetBlock(1, 3); }, "DEV A GET WAVEBLOCK 4 1"},
        {[this] { GetBlock(0, 3, 10); }, "DEV A GET WAVEBLOCK 10 0"},
        {[this] { GetBlock(INT32_MIN, 3, INT32_MIN); }, "DEV A GET WAVEBLOCK -2147483648 -2147483648"},
        {[this] { GetBlock(INT32_MAX, 3, INT32_MAX); }, "DEV A GET WAVEBLOCK 2147483647 2147483647"},
    };
    std::string wire;
    for (const auto& [call, text] : cases) {
        server_.Reply("OK DEV");
        call();
        wire += Frame(text);
    }
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Received(), wire);
}

// ---- Description ----------------------------------------------------------

struct InfoCase {
    const char* label;
    std::string reply;
    int32_t result;
    double info1;
    int32_t info2;
    double info3;
    double info4;
    int32_t info5;
    int32_t info6;
    int32_t blocks;
};

TEST_F(WaveTest, DescriptionFollowsTheReply) {
    const std::vector<InfoCase> cases = {
        {"as sent", kInfo, RC_OK, 0.5, 100, 1.25, 2.5, 12, 3, 2},
        {"tags in any case", Lines({"ok dev WAVEINFO=4", "info=-1:-2:1E2:0:-5:6", "blocks=0"}), RC_OK, -1.0, -2, 100.0,
         0.0, -5, 6, 0},
        {"second value refused", Lines({"OK DEV WAVEINFO=4", "INFO=0.5:1x:1.25:2.5:12:3", "BLOCKS=2"}), RC_NOT_FOUND,
         0.5, 0, 0, 0, 0, 0, 0},
        {"third value refused", Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:x:2.5:12:3", "BLOCKS=2"}), RC_NOT_FOUND, 0.5,
         100, 0, 0, 0, 0, 0},
        {"fourth value refused", Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2,5:12:3", "BLOCKS=2"}), RC_NOT_FOUND,
         0.5, 100, 1.25, 0, 0, 0, 0},
        {"last value refused", Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3x"}), RC_NOT_FOUND, 0.5, 100,
         1.25, 2.5, 12, 0, 0},
        {"five values", Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12", "BLOCKS=2"}), RC_INVALID_REQUEST, 0.5,
         100, 1.25, 2.5, 0, 0, 0},
        {"field of 20 characters", Lines({"OK DEV WAVEINFO=4", "INFO=0.500000000000000000:1:2:3:4:5", "BLOCKS=1"}),
         RC_OK, 0.5, 1, 2.0, 3.0, 4, 5, 1},
        {"field of 21 characters", Lines({"OK DEV WAVEINFO=4", "INFO=0.5000000000000000000:1:2:3:4:5", "BLOCKS=1"}),
         RC_INVALID_REQUEST, 0, 0, 0, 0, 0, 0, 0},
        {"no info line", Lines({"OK DEV WAVEINFO=4", "BLOCKS=2"}), RC_NOT_FOUND, 0, 0, 0, 0, 0, 0, 0},
        {"no blocks line", Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3"}), RC_NOT_FOUND, 0.5, 100, 1.25,
         2.5, 12, 3, 0},
        {"block count refused", Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=x"}),
         RC_INVALID_REQUEST, 0.5, 100, 1.25, 2.5, 12, 3, 0},
        {"other waveform", Lines({"OK DEV WAVEINFO=5", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=2"}), RC_COMMAND_MISMATCH,
         0, 0, 0, 0, 0, 0, 0},
        {"no echo", Lines({"OK DEV", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=2"}), RC_COMMAND_MISMATCH, 0, 0, 0, 0, 0, 0,
         0},
        {"other keyword", Lines({"OK GET WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=2"}), RC_COMMAND_MISMATCH,
         0, 0, 0, 0, 0, 0, 0},
        {"server error", "ERROR no such waveform", RC_SERVER_ERROR, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.label);
        server_.Reply(c.reply);
        InfoOuts outs;
        EXPECT_EQ(outs.Get(), c.result);
        EXPECT_EQ(outs.info1, c.info1);
        EXPECT_EQ(outs.info2, c.info2);
        EXPECT_EQ(outs.info3, c.info3);
        EXPECT_EQ(outs.info4, c.info4);
        EXPECT_EQ(outs.info5, c.info5);
        EXPECT_EQ(outs.info6, c.info6);
        EXPECT_EQ(outs.blocks, c.blocks);
    }
}

// ---- One block ------------------------------------------------------------

TEST_F(WaveTest, WorkedExampleByCapacity) {
    const struct {
        int32_t capacity;
        std::vector<int16_t> stored;
    } cases[] = {{3, {-2048, -1, 5}}, {2, {-2048, -1}}, {0, {}}, {-1, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        server_.Reply(kBlock1);
        samples_ = HostSamples();
        EXPECT_EQ(GetBlock(1, c.capacity), RC_OK);
        EXPECT_EQ(count_, static_cast<int32_t>(c.stored.size()));
        EXPECT_EQ(samples_.values, HostSamples::With(c.stored));
    }
    server_.Reply(kBlock1);
    EXPECT_EQ(halvik_DEV_GET_WAVEBLOCK('A', 4, 1, nullptr, 0, &count_), RC_OK);
    EXPECT_EQ(count_, 0);
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Commands().back(), "DEV A GET WAVEBLOCK 4 1");
}

struct BlockCase {
    const char* label;
    std::string reply;
    int32_t result;
    std::vector<int16_t> stored;
};

// Block 1 of waveform 4: the echo, then the given lines.
std::string Block(std::initializer_list<std::string_view> lines) {
    std::string reply = "OK DEV WAVEBLOCK=4:1";
    for (std::string_view line : lines) reply += "\r\n" + std::string(line);
    return reply;
}

TEST_F(WaveTest, BlockFollowsTheReply) {
    const std::vector<BlockCase> cases = {
        {"checksum with a leading zero", Block({"BLOCK=3:12:0F804", ">800FFF005"}), RC_OK, {-2048, -1, 5}},
        {"checksum off", Block({"BLOCK=3:12:F805", ">800 FFF", ">005"}), RC_CHECKSUM_MISMATCH, {-2048, -1, 5}},
        {"checksum beyond 16 bits", Block({"BLOCK=3:12:1F804", ">800FFF005"}), RC_CHECKSUM_MISMATCH, {-2048, -1, 5}},
        {"digit missing", Block({"BLOCK=3:12:F804", ">800 FFF", ">05"}), RC_SAMPLE_COUNT_MISMATCH, {}},
        {"lower-case digits", Block({"BLOCK=3:12:F804", ">800 fff", ">005"}), RC_BAD_SAMPLE_DATA, {-2048}},
        {"blanks and tabs between samples", Block({"block=3:12:F804", ">8 0 0\tF", ">F  F005"}), RC_OK, {-2048, -1, 5}},
        {"ordinary line before the data", Block({"BLOCK=3:12:F804", "X=1", ">800FFF005"}), RC_INVALID_REQUEST, {}},
        {"no data", Block({"BLOCK=3:12:F804"}), RC_INVALID_REQUEST, {}},
        {"no samples, blank data", Block({"BLOCK=0:12:", ">  "}), RC_OK, {}},
        {"no samples, no data", Block({"BLOCK=0:12:"}), RC_INVALID_REQUEST, {}},
        {"no header", Block({">800FFF005"}), RC_NOT_FOUND, {}},
        {"header inside a run", Block({">BLOCK=3:12:F804", ">800FFF005"}), RC_NOT_FOUND, {}},
        {"count not decimal", Block({"BLOCK=x:12:F804", ">800FFF005"}), RC_INVALID_REQUEST, {}},
        {"width not closed", Block({"BLOCK=3:12", ">800FFF005"}), RC_INVALID_REQUEST, {}},
        {"checksum refused", Block({"BLOCK=3:12:f804", ">800FFF005"}), RC_INVALID_REQUEST, {}},
        {"count field of 50 characters",
         Block({"BLOCK=" + std::string(49, '0') + "3:12:F804", ">800FFF005"}),
         RC_OK,
         {-2048, -1, 5}},
        {"count field of 51 characters",
         Block({"BLOCK=" + std::string(50, '0') + "3:12:F804", ">800FFF005"}),
         RC_INVALID_REQUEST,
         {}},
        {"16 bits", Block({"BLOCK=2:16:7FFF", ">8000FFFF"}), RC_OK, {-32768, -1}},
        {"16 bits, a byte above 0x7F",
         Block({"BLOCK=2:16:3",
                ">0001\xC1"
                "002"}),
         RC_BAD_SAMPLE_DATA,
         {1}},
        {"16 bits beyond the capacity", Block({"BLOCK=6:16:F", ">000000010002000300040005"}), RC_OK, {0, 1, 2}},
        {"16 bits in groups of eight",
         Block({"BLOCK=16:16:78", ">0000000100020003000400050006000700080009000A000B000C000D000E000F"}),
         RC_OK,
         {0, 1, 2}},
        {"32 bits", Block({"BLOCK=2:32:FFFF", ">80000000FFFFFFFF"}), RC_OK, {0, -1}},
        {"10 bits", Block({"BLOCK=2:10:17F", ">FF80"}), RC_OK, {255, 128}},
        {"24 bits", Block({"BLOCK=2:24:FFFF", ">800000", ">7FFFFF"}), RC_OK, {0, -1}},
        {"36 bits", Block({"BLOCK=2:36:5677", ">123456789", ">FFFFFFFFx"}), RC_OK, {0x5678, -1}},
        {"2 bits", Block({"BLOCK=5:2:0", ">   "}), RC_OK, {0, 0, 0}},
        {"2 bits, checksum off", Block({"BLOCK=5:2:1", ">   "}), RC_CHECKSUM_MISMATCH, {0, 0, 0}},
        {"2 bits with digits", Block({"BLOCK=5:2:0", ">00000"}), RC_SAMPLE_COUNT_MISMATCH, {}},
        {"billions of empty samples", Block({"BLOCK=2000000000:0:0", ">   "}), RC_OK, {0, 0, 0}},
        {"other block", Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=3:12:F804", ">800FFF005"}), RC_COMMAND_MISMATCH, {}},
        {"other waveform", Lines({"OK DEV WAVEBLOCK=5:1", "BLOCK=3:12:F804", ">800FFF005"}), RC_COMMAND_MISMATCH, {}},
        {"no echo", Lines({"OK DEV", "BLOCK=3:12:F804", ">800FFF005"}), RC_COMMAND_MISMATCH, {}},
        {"echo not decimal", Lines({"OK DEV WAVEBLOCK=4x:1", "BLOCK=3:12:F804", ">800FFF005"}), RC_INVALID_REQUEST, {}},
        {"other keyword", Lines({"OK GET WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800FFF005"}), RC_COMMAND_MISMATCH, {}},
        {"server error", "ERROR no such block", RC_SERVER_ERROR, {}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.label);
        server_.Reply(c.reply);
        samples_ = HostSamples();
        count_ = kUnset;
        EXPECT_EQ(GetBlock(1, 3), c.result);
        EXPECT_EQ(count_, static_cast<int32_t>(c.stored.size()));
        EXPECT_EQ(samples_.values, HostSamples::With(c.stored));
    }
}

TEST_F(WaveTest, ServerErrorTextIsKept) {
    server_.Reply("ERROR no such block");
    EXPECT_EQ(GetBlock(1, 3), RC_SERVER_ERROR);
    char text[32] = {};
    int32_t written = 0;
    EXPECT_EQ(halvik_Get_ERROR_Msg(text, sizeof text, &written), RC_OK);
    EXPECT_STREQ(text, "no such block");
}

TEST_F(WaveTest, BlockReplyStaysReadableAsFields) {
    server_.Reply(kBlock1);
    ASSERT_EQ(GetBlock(1, 3), RC_OK);
    int32_t fields = 0;
    EXPECT_EQ(halvik_Get_EventNumFields(&fields), RC_OK);
    EXPECT_EQ(fields, 1);
    char name[16] = {};
    int32_t copied = 0;
    EXPECT_EQ(halvik_Get_EventFieldName(1, name, 15, &copied), RC_OK);
    EXPECT_STREQ(name, "800FFF005");
    // Blank sample lines leave an empty field, which is none.
    server_.Reply(Block({"BLOCK=0:12:", ">  "}));
    ASSERT_EQ(GetBlock(1, 3), RC_OK);
    EXPECT_EQ(halvik_Get_EventNumFields(&fields), RC_OK);
    EXPECT_EQ(fields, 0);
}

// ---- Whole waveforms ------------------------------------------------------

struct WaveformCase {
    const char* label;
    std::vector<std::string> replies;
    int32_t capacity;
    int32_t result;
    int32_t count;
    std::vector<int16_t> array;  // the array's first elements afterwards
    std::vector<std::string> commands;
};

TEST_F(WaveTest, WaveformGathersBlocks) {
    const std::string info = "DEV A GET WAVEINFO 4";
    const std::string block1 = "DEV A GET WAVEBLOCK 4 1";
    const std::string block2 = "DEV A GET WAVEBLOCK 4 2";
    const std::string bad_block2 = Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:1", ">001FFF"});
    const std::string one_block = Lines({"OK DEV WAVEINFO=4", "INFO=0:0:0:0:0:0", "BLOCKS=1"});
    const std::vector<WaveformCase> cases = {
        {"everything fits", {kInfo, kBlock1, kBlock2}, 10, RC_OK, 5, {-2048, -1, 5, 1, -1}, {info, block1, block2}},
        {"second block cut", {kInfo, kBlock1, kBlock2}, 4, RC_OK, 4, {-2048, -1, 5, 1}, {info, block1, block2}},
        {"full after the first block", {kInfo, kBlock1}, 3, RC_OK, 3, {-2048, -1, 5}, {info, block1}},
        {"first block cut", {kInfo, kBlock1}, 2, RC_OK, 2, {-2048, -1}, {info, block1}},
        {"no capacity", {kInfo}, 0, RC_OK, 0, {}, {info}},
        {"second block fails its checksum",
         {kInfo, kBlock1, bad_block2},
         10,
         RC_CHECKSUM_MISMATCH,
         3,
         {-2048, -1, 5, 1, -1},
         {info, block1, block2}},
        {"second block echoes another",
         {kInfo, kBlock1, kBlock1},
         10,
         RC_COMMAND_MISMATCH,
         3,
         {-2048, -1, 5},
         {info, block1, block2}},
        {"description fails", {"ERROR busy"}, 10, RC_SERVER_ERROR, 0, {}, {info}},
        {"no blocks", {Lines({"OK DEV WAVEINFO=4", "INFO=0:0:0:0:0:0", "BLOCKS=0"})}, 10, RC_OK, 0, {}, {info}},
        {"block claims more than is left",
         {one_block, Block({"BLOCK=2000000000:0:0", ">   "})},
         4,
         RC_OK,
         4,
         {0, 0, 0, 0},
         {info, block1}},
    };
    std::size_t seen = 0;
    for (const WaveformCase& c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::string& reply : c.replies) server_.Reply(reply);
        samples_ = HostSamples();
        count_ = kUnset;
        EXPECT_EQ(GetWaveform(c.capacity), c.result);
        EXPECT_EQ(count_, c.count);
        EXPECT_EQ(samples_.values, HostSamples::With(c.array));
        ASSERT_TRUE(server_.WaitDone());
        const std::vector<std::string> commands = server_.Commands();
        EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(seen), commands.end()),
                  c.commands);
        seen = commands.size();
    }
}

// ---- Missing pointers and no connection -----------------------------------

using Call = std::function<int32_t()>;

TEST_F(WaveTest, RefusesMissingPointersBeforeSending) {
    InfoOuts outs;
    int16_t* const array = samples_.values.data();
    // The description with the given pointers in places 1, 2, 6 and 7.
    const auto info = [&outs](double* info1, int32_t* info2, int32_t* info6, int32_t* blocks) {
        return [=, &outs] {
            return halvik_DEV_GET_WAVEINFO('A', 4, info1, info2, &outs.info3, &outs.info4, &outs.info5, info6, blocks);
        };
    };
    const std::vector<std::pair<const char*, Call>> calls = {
        {"info 1", info(nullptr, &outs.info2, &outs.info6, &outs.blocks)},
        {"info 2", info(&outs.info1, nullptr, &outs.info6, &outs.blocks)},
        {"info 6", info(&outs.info1, &outs.info2, nullptr, &outs.blocks)},
        {"info 3",
         [&] {
             return halvik_DEV_GET_WAVEINFO('A', 4, &outs.info1, &outs.info2, nullptr, &outs.info4, &outs.info5,
                                            &outs.info6, &outs.blocks);
         }},
        {"info 4",
         [&] {
             return halvik_DEV_GET_WAVEINFO('A', 4, &outs.info1, &outs.info2, &outs.info3, nullptr, &outs.info5,
                                            &outs.info6, &outs.blocks);
         }},
        {"info 5",
         [&] {
             return halvik_DEV_GET_WAVEINFO('A', 4, &outs.info1, &outs.info2, &outs.info3, &outs.info4, nullptr,
                                            &outs.info6, &outs.blocks);
         }},
        {"block count", info(&outs.info1, &outs.info2, &outs.info6, nullptr)},
        {"block sample count", [&] { return halvik_DEV_GET_WAVEBLOCK('A', 4, 1, array, 3, nullptr); }},
        {"block array", [&] { return halvik_DEV_GET_WAVEBLOCK('A', 4, 1, nullptr, 1, &count_); }},
        {"waveform sample count", [&] { return halvik_Get_WaveformData('A', 4, array, 3, nullptr); }},
        {"waveform array", [&] { return halvik_Get_WaveformData('A', 4, nullptr, 1, &count_); }},
    };
    for (const auto& [label, call] : calls) {
        SCOPED_TRACE(label);
        EXPECT_EQ(call(), RC_BAD_PARAMETER);
        EXPECT_EQ(outs.info1, kUnsetReal);
        EXPECT_EQ(outs.info2, kUnset);
        EXPECT_EQ(outs.blocks, kUnset);
        EXPECT_EQ(count_, kUnset);
        EXPECT_EQ(samples_.values, HostSamples::With({}));
    }
    ExpectNothingElseSent();
}

TEST_F(WaveTest, MissingArrayWithoutCapacity) {
    server_.Reply(kInfo);
    EXPECT_EQ(halvik_Get_WaveformData('A', 4, nullptr, 0, &count_), RC_OK);
    EXPECT_EQ(count_, 0);
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Commands(), std::vector<std::string>{"DEV A GET WAVEINFO 4"});
}

TEST_F(WaveTest, WithoutConnection) {
    halvik_Disconnect();
    InfoOuts outs;
    EXPECT_EQ(outs.Get(), RC_NOT_CONNECTED);
    EXPECT_EQ(outs.info1, 0.0);
    EXPECT_EQ(outs.info6, 0);
    EXPECT_EQ(outs.blocks, 0);
    EXPECT_EQ(GetBlock(1, 3), RC_NOT_CONNECTED);
    EXPECT_EQ(count_, 0);
    count_ = kUnset;
    EXPECT_EQ(GetWaveform(3), RC_NOT_CONNECTED);
    EXPECT_EQ(count_, 0);
    EXPECT_EQ(samples_.values, HostSamples::With({}));
}

}  // namespace
