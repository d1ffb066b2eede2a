// RunCall with a pass of the test's own and a fake wait: blocking mode is
// the pass plus a wait, non-blocking mode hands the wait to the host, and
// only the runner learns how a wait ended (a failed one ends the call, any
// other lets the pass look for itself); the call limit; one call at a time.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "commands/call_record.h"
#include "commands/call_runner.h"
#include "commands/session.h"
#include "fake_socket.h"

namespace halvik::testing {
namespace {

using commands::CallId;
using commands::CallKey;
using commands::Phase;
using platform::WaitResult;

const CallKey kStatus{CallId::kGetStatus};

std::string LastErrorText(const commands::Session& session, std::int32_t* result = nullptr) {
    char text[300];
    std::int32_t os_error = -1, length = 0;
    const std::int32_t rc = commands::LastError(session, &os_error, text, sizeof text, &length);
    if (result != nullptr) *result = rc;
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// A pass that waits to read as a receive step does, `waits` times, then
// gives `last`; it counts how often it ran.
struct ScriptedPass {
    int waits = 0;
    ResultCode last = RC_OK;
    int runs = 0;

    ResultCode operator()(commands::Session& s) {
        ++runs;
        commands::Call& call = s.call;
        if (runs > waits) return last;
        if (call.phase() == Phase::kNone) call.Enter(Phase::kReceiving, s.connection.tracer);
        call.waiting.Await(platform::kReadable, platform::WaitStyle::kPlain, FailureStep::kWait,
                           "cannot wait for the test");
        call.waiting.Arm(call.timeout_us);
        return RC_IN_PROGRESS;
    }
};

class CallRunnerTest : public ::testing::Test {
protected:
    ResultCode Run(ScriptedPass& pass, const CallKey& key = kStatus) {
        return commands::RunCall(
            session_, key, [&](commands::Session& s) { return pass(s); }, [&](const commands::Session&) { ++ends_; });
    }

    FakeSocket fake_;
    commands::Session session_{commands::kSessionRules};
    int ends_ = 0;
};

TEST_F(CallRunnerTest, BlockingModeIsThePassPlusAWait) {
    ScriptedPass pass{2, RC_OK};
    EXPECT_EQ(Run(pass), RC_OK);
    EXPECT_EQ(pass.runs, 3);
    ASSERT_EQ(fake_.waited.size(), 2u);
    EXPECT_EQ(fake_.waited[0].events, platform::kReadable);
    EXPECT_EQ(fake_.waited[0].milliseconds, 5000);
    EXPECT_EQ(ends_, 1);
    EXPECT_FALSE(session_.call.InProgress());
    std::int32_t result = -1;
    EXPECT_EQ(LastErrorText(session_, &result), "");
    EXPECT_EQ(result, RC_OK);
}

TEST_F(CallRunnerTest, NonBlockingModeLeavesTheWaitToTheHost) {
    session_.non_blocking = true;
    ScriptedPass pass{1, RC_OK};
    EXPECT_EQ(Run(pass), RC_IN_PROGRESS);
    EXPECT_TRUE(fake_.waited.empty());
    EXPECT_EQ(ends_, 0);
    std::int32_t events = 0, left = 0;
    commands::Wants(session_, &events, &left);
    EXPECT_EQ(events, platform::kReadable);
    EXPECT_EQ(left, 5000);
    std::int32_t result = -1;
    EXPECT_EQ(LastErrorText(session_, &result), "in progress: GET STATUS, waiting to read");
    EXPECT_EQ(result, RC_IN_PROGRESS);

    // Another call is refused and leaves this one as it was.
    ScriptedPass other;
    EXPECT_EQ(Run(other, CallKey{CallId::kReset}), RC_BAD_PARAMETER);
    EXPECT_EQ(other.runs, 0);
    EXPECT_EQ(LastErrorText(session_, &result), "a call is already in progress on this session: GET STATUS");
    EXPECT_EQ(result, RC_BAD_PARAMETER);

    // The same call made again goes on.
    EXPECT_EQ(Run(pass), RC_OK);
    EXPECT_EQ(pass.runs, 2);
    EXPECT_EQ(ends_, 1);
    commands::Wants(session_, &events, &left);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(left, -1);
}

TEST_F(CallRunnerTest, AFailedWaitEndsTheCallWithTheWordsOfItsStep) {
    fake_.waits = {WaitResult::kFailed};
    fake_.error = EBADF;
    ScriptedPass pass{5, RC_OK};
    EXPECT_EQ(Run(pass), RC_SOCKET_ERROR);
    EXPECT_EQ(pass.runs, 1);
    EXPECT_EQ(ends_, 1);
    EXPECT_EQ(LastErrorText(session_).rfind("cannot wait for the test: ", 0), 0u) << LastErrorText(session_);
    EXPECT_EQ(session_.failure.os_error, EBADF);
    EXPECT_FALSE(session_.call.InProgress());
}

// The runner does not say that the time is up: the pass looks, and may
// find what it waited for.
TEST_F(CallRunnerTest, AWaitThatRanOutLetsThePassDecide) {
    fake_.waits = {WaitResult::kTimeout};
    ScriptedPass finds{1, RC_OK};
    EXPECT_EQ(Run(finds), RC_OK);
    EXPECT_EQ(finds.runs, 2);

    fake_.waits = {WaitResult::kTimeout};
    ScriptedPass times_out{1, RC_TIMEOUT};
    EXPECT_EQ(Run(times_out), RC_TIMEOUT);
    EXPECT_EQ(times_out.runs, 2);
    EXPECT_EQ(ends_, 2);
}

TEST_F(CallRunnerTest, TheCallLimitEndsACallThatWouldGoOn) {
    session_.call_limit_ms = 100;
    fake_.waits = {WaitResult::kTimeout};
    ScriptedPass pass{5, RC_OK};
    EXPECT_EQ(Run(pass), RC_TIMEOUT);
    ASSERT_EQ(fake_.waited.size(), 1u);
    EXPECT_EQ(fake_.waited[0].milliseconds, 100);
    EXPECT_EQ(pass.runs, 2);
    EXPECT_EQ(ends_, 1);
    EXPECT_EQ(LastErrorText(session_), "call not finished within 100 ms; connection closed");
    // The limit belongs to the call that ran into it: a call without one
    // waits its own time.
    session_.call_limit_ms = 0;
    fake_.waited.clear();
    ScriptedPass next{1, RC_OK};
    EXPECT_EQ(Run(next), RC_OK);
    ASSERT_EQ(fake_.waited.size(), 1u);
    EXPECT_EQ(fake_.waited[0].milliseconds, 5000);
}

TEST_F(CallRunnerTest, ACallFromInsideTheRunningOneIsRefused) {
    std::string inside;
    ResultCode refused = RC_OK;
    ScriptedPass pass{1, RC_OK};
    const ResultCode result = commands::RunCall(session_, kStatus, [&](commands::Session& s) {
        if (pass.runs == 0) {
            ScriptedPass nested;
            refused = Run(nested, CallKey{CallId::kReset});
            inside = LastErrorText(s);
        }
        return pass(s);
    });
    EXPECT_EQ(result, RC_OK);
    EXPECT_EQ(refused, RC_BAD_PARAMETER);
    EXPECT_EQ(inside, "a call is already in progress on this session: GET STATUS");
    EXPECT_EQ(LastErrorText(session_), "");
}

}  // namespace
}  // namespace halvik::testing
