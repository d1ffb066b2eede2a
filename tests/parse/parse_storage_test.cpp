// The parsed reply's storage: kept and reused from reply to reply, released
// at unload, and every allocation failure leaves a clean, usable state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/module.h"
#include "core/allocator.h"
#include "parse_support.h"
#include "support/default_session.h"

namespace {

using halvik::testing::Reply;

using halvik::testing::LineText;
using halvik::testing::Parse;
namespace mem = halvik::mem;

// An OK reply with `lines` lines after the OK line; with `run`, the last
// of them is a continuation line.
std::string ReplyWithLines(int lines, bool run = false) {
    std::string reply = "OK GET COUNT=" + std::to_string(lines);
    for (int i = 1; i <= lines; ++i) {
        reply += (run && i == lines ? "\r\n>DEV" : "\r\nDEV") + std::to_string(i) + "=x:A:y";
    }
    return reply;
}

bool FailSerial(std::uint64_t serial, std::size_t, void* context) {
    return serial == *static_cast<std::uint64_t*>(context);
}

class ParseStorageTest : public ::testing::Test {
protected:
    void SetUp() override { Reply().Release(); }
    void TearDown() override {
        mem::SetFailureHook(nullptr, nullptr);
        Reply().Release();
    }
};

TEST_F(ParseStorageTest, IndexesManyLines) {
    ASSERT_EQ(Parse(ReplyWithLines(3000)), RC_OK);
    ASSERT_EQ(Reply().GetLineCount(), 3001);
    EXPECT_EQ(LineText(1), "DEV1=x:A:y");
    EXPECT_EQ(LineText(3000), "DEV3000=x:A:y");
    char* text = nullptr;
    std::int32_t index = -1;
    ASSERT_EQ(Reply().FindTaggedLine("DEV2999=", &text, &index), RC_OK);
    EXPECT_EQ(index, 2999);
}

TEST_F(ParseStorageTest, ReplyNoLargerThanAnEarlierOneNeedsNoAllocation) {
    ASSERT_EQ(Parse(ReplyWithLines(200)), RC_OK);
    mem::SetFailureHook(nullptr, nullptr);  // restarts the request count
    ASSERT_EQ(Parse(ReplyWithLines(150)), RC_OK);
    ASSERT_EQ(Parse("ERROR busy"), RC_SERVER_ERROR);
    ASSERT_EQ(Parse(ReplyWithLines(200)), RC_OK);
    EXPECT_EQ(mem::RequestCount(), 0u);
    EXPECT_EQ(Reply().GetLineCount(), 201);
}

TEST_F(ParseStorageTest, UnloadReleasesStorage) {
    const std::int64_t before = mem::LiveBlocks();
    ASSERT_EQ(Parse(ReplyWithLines(5)), RC_OK);
    EXPECT_EQ(mem::LiveBlocks(), before + 2);
    halvik::api::ModuleUnload();
    EXPECT_EQ(mem::LiveBlocks(), before);
    EXPECT_EQ(Reply().GetLineCount(), 0);
    EXPECT_EQ(Reply().GetErrorText(), nullptr);
    ASSERT_EQ(Parse(ReplyWithLines(5)), RC_OK) << "usable again after the unload";
    EXPECT_EQ(LineText(5), "DEV5=x:A:y");
}

struct FailureCase {
    const char* what;
    int priming_lines;        // lines of a reply parsed first; -1 for none
    std::uint64_t failing;    // allocation request to fail, counted from 1
    int lines;                // lines of the reply that meets the failure
    std::int64_t live_after;  // parse blocks held after the failure
    bool run = false;         // the reply's last line is a continuation line
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class ParseAllocationFailureTest : public ParseStorageTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ParseAllocationFailureTest, LeavesEmptyStateAndRecovers) {
    const FailureCase& c = GetParam();
    const std::int64_t base = mem::LiveBlocks();
    if (c.priming_lines >= 0) {
        ASSERT_EQ(Parse(ReplyWithLines(c.priming_lines)), RC_OK);
    }
    std::uint64_t failing = c.failing;
    mem::SetFailureHook(FailSerial, &failing);
    std::int32_t kind = 99;
    EXPECT_EQ(Parse(ReplyWithLines(c.lines, c.run), &kind), RC_OUT_OF_MEMORY);
    mem::SetFailureHook(nullptr, nullptr);
    EXPECT_EQ(kind, 99);
    EXPECT_EQ(Reply().GetLineCount(), 0);
    EXPECT_EQ(Reply().GetCommandKind(), -1);
    EXPECT_EQ(Reply().GetCount(), 0);
    EXPECT_EQ(LineText(0), "<none>");
    EXPECT_EQ(mem::LiveBlocks() - base, c.live_after);

    ASSERT_EQ(Parse(ReplyWithLines(c.lines, c.run), &kind), RC_OK);
    EXPECT_EQ(kind, CMD_GET);
    EXPECT_EQ(Reply().GetCount(), c.lines);
    EXPECT_EQ(Reply().GetLineCount(), c.lines + 1);
    EXPECT_EQ(LineText(c.lines), "DEV" + std::to_string(c.lines) + "=x:A:y");
}

INSTANTIATE_TEST_SUITE_P(Table, ParseAllocationFailureTest,
                         ::testing::Values(FailureCase{"first working copy", -1, 1, 3, 0},
                                           FailureCase{"working copy growth drops the old copy, keeps the index", 3, 1,
                                                       40, 1},
                                           FailureCase{"first index block", -1, 2, 3, 1},
                                           FailureCase{"index growth releases the index", -1, 3, 40, 1},
                                           FailureCase{"index growth after a smaller reply", 3, 2, 3000, 1},
                                           // 16 entries fit the first block: the 17th, a run, grows it.
                                           FailureCase{"index growth at a continuation line", -1, 3, 16, 1, true}));

}  // namespace
