// The frame reader fed bytes directly, in pieces of every size: no socket,
// no thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "support/frame_feed.h"
#include "transport/frame_reader.h"

namespace {

using halvik::testing::Feed;
using halvik::transport::FrameReader;
using halvik::transport::kResponseLimit;

// Raw bytes for the reader and what it must find. `payload` is empty when no frame completes, as
// the reader then reports a length of 0.
struct FeedCase {
    const char* name;
    std::string bytes;
    bool complete;
    std::string payload;
};

// Found by GoogleTest through the argument's type; failures then print the case's name instead of
// its contents.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

// Feeds `bytes` in pieces of `piece` bytes; true when a piece completed
// the frame (the rest is not fed, as the receive loop stops there).
bool FeedInPieces(FrameReader& reader, const std::string& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // `substr` stops at the end of the string, so the last piece may be shorter. The 11 bytes
        // of JunkBeforeAndAfter in pieces of 5 complete on the second piece, and the final byte is
        // never fed.
        const std::string part = bytes.substr(at, piece);
        bool complete = false;
        EXPECT_EQ(Feed(reader, part.data(), static_cast<std::int32_t>(part.size()), &complete), RC_OK);
        if (complete) return true;
    }
    return false;
}

std::string PayloadOf(const FrameReader& reader) {
    const char* text = reader.Payload();
    // A null payload and an empty one both come out as "", so callers check completion separately.
    return text == nullptr ? "" : std::string(text, static_cast<std::size_t>(reader.PayloadLength()));
}

class FrameReaderFeedTest : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FrameReaderFeedTest, FindsTheFrameWhateverThePieces) {
    const FeedCase& c = GetParam();
    // One byte at a time puts a boundary at every position, also right after the STX and before
    // the ETX; the last size feeds everything at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, c.bytes.size()}) {
        SCOPED_TRACE(piece);
        // A new reader for each size, so no bytes or finished frame carry over.
        FrameReader reader;
        EXPECT_EQ(FeedInPieces(reader, c.bytes, piece), c.complete);
        EXPECT_EQ(PayloadOf(reader), c.payload);
        EXPECT_EQ(reader.PayloadLength(), static_cast<std::int32_t>(c.payload.size()));
    }
}

// An ETX before the first STX is junk, and a second STX is payload. That literal is split because
// a and b are hex digits and would otherwise join the escape before them.
INSTANTIATE_TEST_SUITE_P(Frames, FrameReaderFeedTest,
                         ::testing::Values(FeedCase{"Plain", "\x02OK RESET\x03", true, "OK RESET"},
                                           FeedCase{"JunkBeforeAndAfter", "ab\x03\x02OK\x03tail", true, "OK"},
                                           FeedCase{"SecondStxBelongsToThePayload",
                                                    "\x02"
                                                    "a\x02"
                                                    "b\x03",
                                                    true,
                                                    "a\x02"
                                                    "b"},
                                           FeedCase{"Empty", "\x02\x03", true, ""},
                                           FeedCase{"NoEtx", "\x02OK RESET", false, ""},
                                           FeedCase{"NoStx", "OK RESET\x03", false, ""}),
                         [](const auto& named) { return std::string(named.param.name); });

// Junk before the frame counts towards the limit too. The test first lands exactly on the limit,
// then one byte over it.
TEST(FrameReader, LimitCountsEveryByteOfTheExchange) {
    FrameReader reader;
    bool complete = false;
    const std::string junk(100, 'j');
    ASSERT_EQ(Feed(reader, junk.data(), 100, &complete), RC_OK);
    // 100 bytes of junk, the STX, kResponseLimit - 102 of payload and the ETX add up to exactly
    // kResponseLimit, which is still accepted.
    const std::string frame = "\x02" + std::string(kResponseLimit - 102, 'p') + "\x03";
    ASSERT_EQ(Feed(reader, frame.data(), static_cast<std::int32_t>(frame.size()), &complete), RC_OK);
    EXPECT_TRUE(complete);
    EXPECT_EQ(reader.PayloadLength(), kResponseLimit - 102);

    // Forgetting starts the count again; otherwise the next 100 bytes would already be over the
    // limit.
    reader.Forget();
    EXPECT_EQ(reader.PayloadLength(), 0);
    ASSERT_EQ(Feed(reader, junk.data(), 100, &complete), RC_OK);
    // Taken while the reader holds storage for the junk, so the release shows as one block fewer.
    const std::int64_t live = halvik::mem::LiveBlocks();
    // 100 + (kResponseLimit - 99) is kResponseLimit + 1, the smallest excess there can be.
    const std::string more(kResponseLimit - 99, 'x');
    EXPECT_EQ(Feed(reader, more.data(), static_cast<std::int32_t>(more.size()), &complete), RC_RESPONSE_TOO_LARGE);
    EXPECT_EQ(halvik::mem::LiveBlocks(), live - 1) << "storage released";
    EXPECT_EQ(reader.ByteCount(), 0);
}

TEST(FrameReader, FailedGrowthReleasesTheStorage) {
    FrameReader reader;
    bool complete = false;
    ASSERT_EQ(Feed(reader, "\x02OK", 3, &complete), RC_OK);
    halvik::mem::SetFailureHook([](std::uint64_t, std::size_t, void*) { return true; }, nullptr);
    EXPECT_EQ(Feed(reader, " RESET\x03", 7, &complete), RC_OUT_OF_MEMORY);
    halvik::mem::SetFailureHook(nullptr, nullptr);
    EXPECT_EQ(reader.ByteCount(), 0);
    EXPECT_EQ(reader.PayloadLength(), 0);
    // Proves that the half frame is gone. Had its three bytes stayed, the new STX would count as
    // payload and the text would begin with the old OK.
    ASSERT_EQ(Feed(reader, "\x02OK\x03", 4, &complete), RC_OK);
    EXPECT_EQ(PayloadOf(reader), "OK");
}

// Bytes taken after the frame leave it as it is; a negative count, which
// no socket gives, is refused as one over the limit.
TEST(FrameReader, AFinishedFrameStaysAndANegativeCountIsRefused) {
    FrameReader reader;
    bool complete = false;
    ASSERT_EQ(Feed(reader, "\x02OK\x03", 4, &complete), RC_OK);
    ASSERT_TRUE(complete);
    // Completion stays reported, and the second frame neither replaces the first nor is added to
    // it.
    ASSERT_EQ(Feed(reader, "\x02NO\x03", 4, &complete), RC_OK);
    EXPECT_TRUE(complete);
    // Comparing as a C string also checks that the payload is followed by a terminating zero.
    EXPECT_STREQ(reader.Payload(), "OK");
    EXPECT_EQ(Feed(reader, "x", -1, &complete), RC_RESPONSE_TOO_LARGE);
    // The refusal drops the finished frame as well.
    EXPECT_EQ(reader.PayloadLength(), 0);
}

// Room for nothing more is room all the same.
TEST(FrameReader, ReservingNothingSucceeds) {
    FrameReader reader;
    char* room = nullptr;
    EXPECT_TRUE(reader.Fits(0));
    EXPECT_EQ(reader.Reserve(0, &room), RC_OK);
    // Starts as true, so the check below shows that the reader itself writes false for an
    // unfinished frame.
    bool complete = true;
    ASSERT_EQ(Feed(reader, "\x02O", 2, &complete), RC_OK);
    EXPECT_FALSE(complete);
    // Asked again with two bytes held: reserving nothing must neither fail nor change the count.
    EXPECT_EQ(reader.Reserve(0, &room), RC_OK);
    EXPECT_EQ(reader.ByteCount(), 2);
}

}  // namespace
