// The shared send and receive steps, driven directly over a scripted
// socket: a step made again goes on where it stopped, looks at the socket
// itself (nothing yet, a closed peer, its deadline), and a failure ends
// the exchange as the call's kind says: a command call closes the
// connection, the raw exchange keeps it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "commands/exchange_steps.h"
#include "commands/session.h"
#include "fake_socket.h"
#include "support/scripted_server.h"

namespace halvik::testing {
namespace {

using commands::CallId;
using commands::CallKey;
using commands::Phase;

constexpr std::int64_t kTimeoutUs = 5000 * 1000;

class ExchangeStepsTest : public ::testing::Test {
protected:
    // A call of `id` begun afresh on a connected session.
    void Begin(CallId id) {
        session_.call.Clear();
        session_.call.Begin(CallKey{id}, kTimeoutUs, kTimeoutUs, 0);
        ASSERT_EQ(session_.connection.BeginOpen("127.0.0.1", 7000, platform::Lookup::kEvery, kTimeoutUs,
                                                session_.call.waiting, session_.failure),
                  RC_OK);
    }
    std::string Payload() const {
        const char* payload = session_.reply.Payload();
        return payload != nullptr ? std::string(payload, static_cast<std::size_t>(session_.reply.PayloadLength())) : "";
    }
    // Moves the clock past the wait's deadline.
    void PastTheDeadline() { fake_.now_us = session_.call.waiting.deadline_us; }

    FakeSocket fake_;
    commands::Session session_{commands::kSessionRules};
};

TEST_F(ExchangeStepsTest, EachStepGoesOnWhereItStopped) {
    Begin(CallId::kGetStatus);
    fake_.sends = {4, 0};
    EXPECT_EQ(commands::SendCommand(session_, {"GET ", "STATUS"}), RC_IN_PROGRESS);
    EXPECT_EQ(session_.call.phase(), Phase::kSending);
    EXPECT_EQ(session_.call.waiting.events, platform::kWritable);
    EXPECT_STREQ(session_.call.waiting.failed_what, "cannot send to the server");
    // Made again, the step sends the rest of the frame it built.
    EXPECT_EQ(commands::SendCommand(session_, {"not looked at"}), RC_OK);
    EXPECT_EQ(fake_.sent, Frame("GET STATUS"));

    // Right after its command went out the reply step waits before it looks.
    const int counts = fake_.counts;
    commands::BeginReply(session_, false);
    EXPECT_EQ(commands::ReceiveReply(session_), RC_IN_PROGRESS);
    EXPECT_EQ(fake_.counts, counts);
    EXPECT_EQ(session_.call.waiting.events, platform::kReadable);
    const std::string reply = Frame("OK GET STATUS SCRIPT=RUN DO=IDLE");
    fake_.inbound = reply.substr(0, 10);
    EXPECT_EQ(commands::ReceiveReply(session_), RC_IN_PROGRESS);
    fake_.inbound = reply.substr(10);
    EXPECT_EQ(commands::ReceiveReply(session_), RC_OK);
    EXPECT_EQ(Payload(), "OK GET STATUS SCRIPT=RUN DO=IDLE");
    EXPECT_EQ(session_.call.phase(), Phase::kNone);
}

// Bytes there before a command goes out are no answer to it; the raw
// exchange, where the host runs the protocol, leaves them.
TEST_F(ExchangeStepsTest, ACommandCallDropsWhatWaitsBeforeItsCommand) {
    const std::string stale = Frame("OK GET DEVICES COUNT=9");
    Begin(CallId::kGetDevices);
    fake_.inbound = stale;
    EXPECT_EQ(commands::SendCommand(session_, {"GET DEVICES"}), RC_OK);
    EXPECT_EQ(fake_.inbound, "");
    EXPECT_EQ(session_.call.discarded, static_cast<std::int32_t>(stale.size()));

    Begin(CallId::kSendCmd);
    fake_.inbound = stale;
    EXPECT_EQ(commands::SendCommand(session_, {"GET DEVICES"}), RC_OK);
    EXPECT_EQ(fake_.inbound, stale);
    EXPECT_EQ(session_.call.discarded, 0);
}

TEST_F(ExchangeStepsTest, AReadableSocketWithNothingToReadHasBeenClosed) {
    Begin(CallId::kWaitCmdResp);
    fake_.peer_closed = true;
    commands::BeginReply(session_, true);
    EXPECT_EQ(commands::ReceiveReply(session_), RC_SOCKET_ERROR);
    EXPECT_STREQ(session_.failure.text, "server closed the connection");
    EXPECT_FALSE(session_.connection.IsOpen());
}

// Past its deadline the step still takes what has come; only with nothing
// there does it time out.
TEST_F(ExchangeStepsTest, AfterTheDeadlineWhatHasComeIsTakenFirst) {
    Begin(CallId::kWaitCmdResp);
    commands::BeginReply(session_, true);
    EXPECT_EQ(commands::ReceiveReply(session_), RC_IN_PROGRESS);
    PastTheDeadline();
    fake_.inbound = Frame("OK RESET");
    EXPECT_EQ(commands::ReceiveReply(session_), RC_OK);

    commands::BeginReply(session_, true);
    EXPECT_EQ(commands::ReceiveReply(session_), RC_IN_PROGRESS);
    PastTheDeadline();
    EXPECT_EQ(commands::ReceiveReply(session_), RC_TIMEOUT);
    EXPECT_STREQ(session_.failure.text, "no reply byte within 5000 ms");
    EXPECT_TRUE(session_.connection.IsOpen());
}

struct BrokenCase {
    const char* name;
    CallId id;
    bool closes;
};

class BrokenExchangeTest : public ExchangeStepsTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenExchangeTest, ClosesTheConnectionOnlyForACommandCall) {
    const BrokenCase& c = GetParam();
    const std::string closed = c.closes ? "; connection closed" : "";
    // A reply that does not come in time.
    Begin(c.id);
    commands::BeginReply(session_, true);
    EXPECT_EQ(commands::ReceiveReply(session_), RC_IN_PROGRESS);
    PastTheDeadline();
    EXPECT_EQ(commands::ReceiveReply(session_), RC_TIMEOUT);
    EXPECT_EQ(std::string(session_.failure.text), "no reply byte within 5000 ms" + closed);
    EXPECT_EQ(session_.connection.IsOpen(), !c.closes);

    // A command of which part went out.
    Begin(c.id);
    fake_.sends = {3, -1};
    EXPECT_EQ(commands::SendCommand(session_, {"RESET"}), RC_SOCKET_ERROR);
    EXPECT_EQ(std::string(session_.failure.text), "cannot send to the server" + closed);
    EXPECT_EQ(session_.connection.IsOpen(), !c.closes);
    EXPECT_EQ(session_.call.phase(), Phase::kNone);

    // One that went out not at all keeps the connection in any call.
    Begin(c.id);
    fake_.sends = {-1};
    EXPECT_EQ(commands::SendCommand(session_, {"RESET"}), RC_SOCKET_ERROR);
    EXPECT_TRUE(session_.connection.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrokenExchangeTest,
                         ::testing::Values(BrokenCase{"Command", CallId::kGetStatus, true},
                                           BrokenCase{"RawSend", CallId::kSendCmd, false},
                                           BrokenCase{"RawWait", CallId::kWaitCmdResp, false}),
                         [](const auto& named) { return std::string(named.param.name); });

}  // namespace
}  // namespace halvik::testing
