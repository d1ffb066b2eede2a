// The blocking session as an object: moves take the connection and the
// hooks along; a hook that throws never throws into the library, and its
// exception comes out once the call has returned.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "halvik.hpp"
#include "sim_process.h"
#include "support/scripted_server.h"

namespace cpp_test {
namespace {

using halvik::testing::ScriptedServer;

struct HookFailure : std::runtime_error {
    HookFailure() : std::runtime_error("the host's hook failed") {}
};

TEST(CppSession, MovesTakeTheConnectionAndTheHooks) {
    ScriptedServer first, second;
    first.Reply("OK GET STATUS SCRIPT=RUN DO=IDLE").Reply("OK GET STATUS SCRIPT=PAUSE DO=IDLE");
    second.Reply("OK GET STATUS SCRIPT=STOP DO=IDLE");
    std::vector<std::string> sent;
    halvik::Session a;
    a.on_trace([&](const halvik::Trace& t) {
        if (t.kind == halvik::TraceKind::kSent) sent.emplace_back(t.bytes);
    });
    a.connect("127.0.0.1", first.port());

    halvik::Session b(std::move(a));
    EXPECT_EQ(a.native_handle(), nullptr);
    EXPECT_FALSE(a.connected());
    std::error_code ec;
    a.status(ec);
    EXPECT_EQ(ec, halvik::Code::kBadParameter);
    EXPECT_NE(a.last_error().cause().find("moved from"), std::string::npos);
    EXPECT_TRUE(b.connected());
    EXPECT_EQ(b.status().script, halvik::RunState::kRun);
    EXPECT_EQ(sent, (std::vector<std::string>{"\x02GET STATUS\x03"}));

    halvik::Session c;
    c.connect("127.0.0.1", second.port());
    c = std::move(b);  // c's own connection goes
    EXPECT_TRUE(second.WaitClosedByClient(1));
    EXPECT_EQ(c.status().script, halvik::RunState::kPause);  // from `first`, traced as before
    EXPECT_EQ(sent.size(), 2u);
}

TEST(CppSession, AThrowingTraceHookThrowsOnceTheCallHasReturned) {
    ScriptedServer server;
    server.Reply("OK GET STATUS SCRIPT=RUN DO=IDLE").Reply("OK RESET");
    halvik::Session s;
    s.connect("127.0.0.1", server.port());
    int calls = 0;
    s.on_trace([&](const halvik::Trace&) {
        ++calls;
        throw HookFailure();
    });
    EXPECT_THROW(s.status(), HookFailure);
    EXPECT_EQ(calls, 1);  // not called again within that call
    // The call itself went through, and the session goes on.
    s.on_trace(nullptr);
    std::error_code ec;
    s.reset(ec);
    EXPECT_FALSE(ec);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"GET STATUS", "RESET"}));
}

TEST(CppSession, AThrowingProgressHookThrowsFromBothForms) {
    tools_test::SimProcess sim;
    halvik::Session s;
    s.connect("127.0.0.1", static_cast<std::uint16_t>(sim.Port()));
    std::vector<std::int32_t> done;
    s.on_progress([&](const halvik::Progress& p) {
        done.push_back(p.blocks_done);
        if (p.blocks_done == 1) throw HookFailure();
    });
    EXPECT_THROW(s.waveform('T', 1), HookFailure);
    std::error_code ec;
    EXPECT_THROW(s.waveform('T', 1, ec), HookFailure);
    EXPECT_EQ(done, (std::vector<std::int32_t>{1, 1}));
    s.on_progress([&](const halvik::Progress& p) { done.push_back(p.blocks_done); });
    EXPECT_EQ(s.waveform('T', 1).samples.size(), 3000u);
    EXPECT_EQ(done, (std::vector<std::int32_t>{1, 1, 1, 2, 3}));
}

}  // namespace
}  // namespace cpp_test
