// 256 halvik::asio sessions on one io_context against one durvex-sim, as
// coroutines: each gets what the C calls give, and once they are gone no
// descriptor stays open. The same with two threads running the io_context
// (the tsan preset runs this suite under ThreadSanitizer).
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "halvik/asio.hpp"
#include "sim_process.h"
#include "support/descriptors.h"

namespace cpp_test {
namespace {

constexpr int kSessions = 256;

// A waveform's samples in one text: count, sum, ends.
std::string Summary(const std::int32_t* samples, std::size_t count) {
    long long sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += samples[i];
    return std::to_string(count) + " " + std::to_string(sum) + " " +
           (count > 0 ? std::to_string(samples[0]) + " " + std::to_string(samples[count - 1]) : "");
}

// Status and waveform T1 as the C calls give them.
std::string Expected(std::uint16_t port) {
    halvik_session* s = nullptr;
    halvik_Session_Create(&s);
    std::int32_t script = -1, doing = -1, count = 0;
    std::vector<std::int32_t> samples(4 * HALVIK_RESPONSE_LIMIT);
    std::string text = "connect failed";
    if (halvik_Session_Connect(s, "127.0.0.1", port) == RC_OK &&
        halvik_Session_GET_STATUS(s, &script, &doing) == RC_OK &&
        halvik_Session_Get_WaveformData32(s, 'T', 1, samples.data(), static_cast<std::int32_t>(samples.size()),
                                          &count) == RC_OK) {
        text = std::to_string(script) + " " + std::to_string(doing) + " " +
               Summary(samples.data(), static_cast<std::size_t>(count));
    }
    halvik_Session_Destroy(s);
    return text;
}

asio::awaitable<void> Drive(halvik::asio::Session& s, std::uint16_t port, std::string& got) {
    try {
        co_await s.async_connect("127.0.0.1", port, asio::use_awaitable);
        const halvik::Status status = co_await s.async_status(asio::use_awaitable);
        const halvik::Waveform w = co_await s.async_waveform('T', 1, asio::use_awaitable);
        got = std::to_string(static_cast<int>(status.script)) + " " + std::to_string(static_cast<int>(status.doing)) +
              " " + Summary(w.samples.data(), w.samples.size());
    } catch (const std::system_error& e) {
        got = e.what();
    }
}

void RunSessions(int threads) {
    tools_test::SimProcess sim;
    const auto port = static_cast<std::uint16_t>(sim.Port());
    const std::string expected = Expected(port);
    asio::io_context io;
    asio::steady_timer reactor(io);  // the io_context's own descriptors, made once
    const int before = halvik::testing::OpenDescriptors();
    std::vector<std::string> got(kSessions);
    {
        std::vector<halvik::asio::Session> sessions;
        sessions.reserve(kSessions);
        for (int i = 0; i < kSessions; ++i) {
            sessions.emplace_back(io);
            asio::co_spawn(io, Drive(sessions.back(), port, got[static_cast<std::size_t>(i)]), asio::detached);
        }
        std::vector<std::thread> others;
        for (int i = 1; i < threads; ++i) others.emplace_back([&io] { io.run(); });
        io.run();
        for (std::thread& t : others) t.join();
    }
    io.restart();
    io.run();  // the sessions' states go
    for (int i = 0; i < kSessions; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], expected) << "session " << i;
    EXPECT_EQ(halvik::testing::OpenDescriptors(), before);
}

TEST(CppAsioThreads, ManySessionsOnOneThread) { RunSessions(1); }

TEST(CppAsioThreads, ManySessionsOnTwoThreads) { RunSessions(2); }

}  // namespace
}  // namespace cpp_test
