// halvik::asio::Session: a cancellation at each stage of a call closes the
// connection, completes with operation_aborted and leaves no descriptor
// open; a deadline kept with a timer; a session destroyed with a call in
// progress; one operation at a time; every kind of completion token.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#if ASIO_VERSION >= 102400
#include <asio/deferred.hpp>
#else
#include <asio/experimental/deferred.hpp>
#endif

#include "asio_support.h"
#include "halvik/asio.hpp"
#include "support/answering_server.h"
#include "support/descriptors.h"
#include "support/full_listener.h"
#include "support/scripted_server.h"
#include "support/test_sockets.h"

namespace cpp_test {
namespace {

#if ASIO_VERSION >= 102400
constexpr auto kDeferred = asio::deferred;
#else
constexpr auto kDeferred = asio::experimental::deferred;
#endif

namespace net = halvik::testing::net;
using halvik::testing::Lines;
using halvik::testing::OpenDescriptors;
using halvik::testing::ScriptedServer;
using std::chrono::milliseconds;

const halvik::testing::AnsweringServer::Answers kAnswers = {{"GET STATUS", "OK GET STATUS SCRIPT=RUN DO=IDLE"}};

// A loopback port that takes connections and never reads or answers.
class Silent {
public:
    Silent() : listener_(net::ListenLoopback(&port_)) { EXPECT_NE(listener_, net::kInvalid); }
    ~Silent() { net::Close(listener_); }
    Silent(const Silent&) = delete;
    Silent& operator=(const Silent&) = delete;
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    net::Handle listener_;
};

class CppAsio : public ::testing::Test {
public:
    // What the session's call in progress waits for.
    int Wanted() {
        std::int32_t events = 0, left = 0;
        halvik_Session_Wants(session->native_handle(), &events, &left);
        return events;
    }
    void Connect(std::uint16_t port) {
        ASSERT_FALSE(Await(io, [&](auto h) { session->async_connect("127.0.0.1", port, std::move(h)); }).first);
    }
    // A handler that notes its code, cancelled through `signal`.
    auto Handler() {
        return asio::bind_cancellation_slot(signal.slot(), [this](std::error_code ec, auto&&...) {
            result = ec;
            done = true;
        });
    }
    // The session connects again and gets a status.
    void WorksAfterAReconnect() {
        Connect(answering.port());
        const auto [ec, status] = Await<halvik::Status>(io, [&](auto h) { session->async_status(std::move(h)); });
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(status.script, halvik::RunState::kRun);
    }

    halvik::testing::AnsweringServer answering{kAnswers};
    asio::io_context io;
    std::optional<halvik::asio::Session> session{std::in_place, io};
    asio::cancellation_signal signal;
    std::error_code result;
    bool done = false;
};

// ---- cancellation at each stage --------------------------------------------

struct Servers {
    explicit Servers(bool with_full) {
        if (with_full) full.emplace();
    }
    std::optional<halvik::testing::FullListener> full;  // takes no connection
    Silent silent;                                      // takes them, never reads
    ScriptedServer scripted;
    int blocks_stored = 0;
};

struct StageCase {
    const char* name;
    // Starts the call with the handler; true once it is at its stage.
    std::function<void(CppAsio&, Servers&, halvik::asio::Session&)> start;
    std::function<bool(Servers&, int wanted)> at_stage;
    bool full_listener = false;
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class CppAsioCancel : public CppAsio, public ::testing::WithParamInterface<StageCase> {};

std::vector<StageCase> Stages() {
    return {
        {"Connect",
         [](CppAsio& t, Servers& servers, halvik::asio::Session& s) {
             s.async_connect("127.0.0.1", servers.full->port(), t.Handler());
         },
         [](Servers&, int wanted) { return wanted == HALVIK_WANT_WRITE; }, true},
        // More than the socket buffers of both ends hold.
        {"Send",
         [](CppAsio& t, Servers& servers, halvik::asio::Session& s) {
             t.Connect(servers.silent.port());
             s.async_raw(std::string(32 << 20, 'x'), t.Handler());
         },
         [](Servers&, int wanted) { return wanted == HALVIK_WANT_WRITE; }},
        {"Receive",
         [](CppAsio& t, Servers& servers, halvik::asio::Session& s) {
             t.Connect(servers.silent.port());
             s.async_status(t.Handler());
         },
         [](Servers&, int wanted) { return wanted == HALVIK_WANT_READ; }},
        // The first of two blocks stored, the second not answered (the
        // description is asked for twice: once by the session to size its
        // buffer, once by the library's whole-waveform call).
        {"MidWaveform",
         [](CppAsio& t, Servers& servers, halvik::asio::Session& s) {
             const std::string info = Lines({"OK DEV WAVEINFO=4", "INFO=0.5:5:1.25:2.5:12:3", "BLOCKS=2"});
             servers.scripted.Reply(info)
                 .Reply(info)
                 .Reply(Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005"}))
                 .ExpectCommand();
             s.on_progress([&servers](const halvik::Progress& p) { servers.blocks_stored = p.blocks_done; });
             t.Connect(servers.scripted.port());
             s.async_waveform('A', 4, t.Handler());
         },
         [](Servers& servers, int wanted) { return servers.blocks_stored == 1 && wanted == HALVIK_WANT_READ; }},
    };
}

TEST_P(CppAsioCancel, ClosesTheConnectionAndLeavesNoDescriptorOpen) {
    Servers servers(GetParam().full_listener);
    const int before = OpenDescriptors();
    GetParam().start(*this, servers, *session);
    ASSERT_TRUE(RunUntil(io, [&] { return GetParam().at_stage(servers, Wanted()); }));
    ASSERT_FALSE(done);

    signal.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(RunUntil(io, [&] { return done; }));
    EXPECT_EQ(result, asio::error::operation_aborted);
    EXPECT_FALSE(session->connected());
    EXPECT_NE(session->last_error().cause().find("; connection closed"), std::string::npos);
    EXPECT_EQ(OpenDescriptors(), before);
    WorksAfterAReconnect();
}

INSTANTIATE_TEST_SUITE_P(Stages, CppAsioCancel, ::testing::ValuesIn(Stages()),
                         [](const auto& named) { return std::string(named.param.name); });

// ---- deadlines, destruction, one at a time ------------------------------------

// The awaitable operators cancel the slower side (cancellation_type::all):
// the session's time-out plays no part.
TEST_F(CppAsio, ADeadlineKeptWithATimerCancelsTheCall) {
    using namespace asio::experimental::awaitable_operators;
    Silent silent;
    session->set_timeout(std::chrono::minutes(10));
    Connect(silent.port());
    std::optional<std::variant<halvik::Status, std::monostate>> outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer deadline(io, milliseconds(50));
            outcome = co_await (session->async_status(asio::use_awaitable) || deadline.async_wait(asio::use_awaitable));
        },
        asio::detached);
    ASSERT_TRUE(RunUntil(io, [&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->index(), 1u);  // the timer's
    EXPECT_FALSE(session->connected());
    EXPECT_EQ(session->last_error().code(), std::error_code(asio::error::operation_aborted));
    EXPECT_EQ(session->last_error().cause(), "cancelled: GET STATUS; connection closed");
}

TEST_F(CppAsio, DestroyedWithACallInProgress) {
    Silent silent;
    const int before = OpenDescriptors();
    Connect(silent.port());
    session->async_status(Handler());
    ASSERT_TRUE(RunUntil(io, [&] { return Wanted() == HALVIK_WANT_READ; }));
    session.reset();
    ASSERT_TRUE(RunUntil(io, [&] { return done; }));
    EXPECT_EQ(result, asio::error::operation_aborted);
    io.restart();
    io.run();  // nothing left to wait for: the state has gone with its C session
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(CppAsio, ASecondOperationIsRefusedAndTheFirstGoesOn) {
    ScriptedServer server;
    server.Reply("OK GET STATUS SCRIPT=PAUSE DO=IDLE");
    Connect(server.port());
    std::vector<std::string> ended;
    session->async_status([&](std::error_code ec, halvik::Status status) {
        EXPECT_FALSE(ec);
        EXPECT_EQ(status.script, halvik::RunState::kPause);
        ended.push_back("status");
    });
    session->async_devices([&](std::error_code ec, const std::vector<halvik::Device>&) {
        EXPECT_EQ(ec, halvik::Code::kBadParameter);
        ended.push_back("devices");
    });
    ASSERT_TRUE(RunUntil(io, [&] { return ended.size() == 2; }));
    EXPECT_EQ(ended, (std::vector<std::string>{"devices", "status"}));
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"GET STATUS"}));
}

// The call goes on; the hook's exception leaves run() as a handler's would.
TEST_F(CppAsio, AHookThatThrowsLeavesRunAndTheCallGoesOn) {
    struct HookFailure {};
    ScriptedServer server;
    server.Reply("OK GET STATUS SCRIPT=RUN DO=IDLE");
    Connect(server.port());
    int calls = 0;
    session->on_trace([&](const halvik::Trace&) {
        if (++calls == 1) throw HookFailure();
    });
    std::optional<std::error_code> got;
    session->async_status([&](std::error_code ec, halvik::Status) { got = ec; });
    io.restart();
    EXPECT_THROW(io.run(), HookFailure);
    io.restart();
    io.run();
    EXPECT_EQ(got, std::error_code());
}

// ---- completion tokens ----------------------------------------------------------

TEST_F(CppAsio, TakesEveryKindOfCompletionToken) {
    const auto port = answering.port();
    std::future<void> connected = session->async_connect("127.0.0.1", port, asio::use_future);
    io.run();
    EXPECT_NO_THROW(connected.get());

    std::vector<halvik::RunState> seen;
    session->async_status([&](std::error_code, halvik::Status s) { seen.push_back(s.script); });
    io.restart();
    io.run();

    auto deferred = session->async_status(kDeferred);
    std::move(deferred)([&](std::error_code, halvik::Status s) { seen.push_back(s.script); });
    io.restart();
    io.run();

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            seen.push_back((co_await session->async_status(asio::use_awaitable)).script);
            // A failure comes to the coroutine as std::system_error with the halvik code.
            try {
                co_await session->async_do_command(std::string("\0", 1), asio::use_awaitable);
            } catch (const std::system_error& e) {
                EXPECT_EQ(e.code(), halvik::Code::kIllegalCharacter);
                seen.push_back(halvik::RunState::kError);
            }
        },
        asio::detached);
    io.restart();
    io.run();
    EXPECT_EQ(seen, (std::vector<halvik::RunState>{halvik::RunState::kRun, halvik::RunState::kRun,
                                                   halvik::RunState::kRun, halvik::RunState::kError}));
}

}  // namespace
}  // namespace cpp_test
