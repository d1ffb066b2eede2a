// The framed exchange against a scripted loopback server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "halvik.h"
#include "support/connected_test.h"
#include "transport/exchange.h"

namespace {

using halvik::testing::ConnectedTest;
using halvik::testing::Frame;
using halvik::testing::Lines;
using halvik::testing::Millis;

// Sends `command` and waits for the reply; the payload as a string.
std::string Exchange(const std::string& command, int32_t* result) {
    *result = halvik_SendCmd(command.data(), static_cast<int32_t>(command.size()));
    // Either failure returns an empty string, so a caller tells it from an empty payload by
    // `*result`, which keeps the code of the step that failed.
    if (*result != RC_OK) return {};
    int32_t length = -7;
    *result = halvik_WaitCmdResp(&length);
    if (*result != RC_OK) return {};
    const char* text = nullptr;
    int32_t payload_length = 0;
    halvik::transport::GetPayload(&text, &payload_length);
    // The length handed out by the wait and the one stored with the payload must agree. The -7 it
    // starts from can't pass for a real length, so a wait that succeeds without writing it shows
    // here.
    EXPECT_EQ(length, payload_length);
    // The string is built from pointer and length, so a zero byte inside the payload would not cut
    // it short.
    return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(payload_length));
}

class ExchangeTest : public ConnectedTest {};

TEST_F(ExchangeTest, SendsFrameAndReadsReply) {
    server.Reply(Lines({"OK GET COUNT=2", "DEV1=x:A:y"}));
    int32_t result = -1;
    EXPECT_EQ(Exchange("GET DEVICES", &result), "OK GET COUNT=2\r\nDEV1=x:A:y");
    EXPECT_EQ(result, RC_OK);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), "\x02GET DEVICES\x03");
}

}  // namespace
