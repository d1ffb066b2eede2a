// Running halvik::asio operations from a test: to their end, or until a
// state holds, on the test's own thread.
#pragma once

#include <asio/io_context.hpp>

#include <chrono>
#include <system_error>
#include <utility>

#include "halvik.hpp"
#include "support/deadlines.h"

namespace cpp_test {

using None = halvik::detail::None;

// Runs the operation that start(handler) begins until it completes: its
// code and value.
template <typename Value = None, typename Start>
std::pair<std::error_code, Value> Await(asio::io_context& io, Start start) {
    std::pair<std::error_code, Value> result;
    bool done = false;
    start([&](std::error_code ec, auto... value) {
        result.first = ec;
        ((result.second = std::move(value)), ...);
        done = true;
    });
    io.restart();
    while (!done && io.run_one() > 0) {
    }
    return result;
}

// Runs handlers until done() holds; false when it did not within the
// scaled limit.
template <typename Predicate>
bool RunUntil(asio::io_context& io, Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + halvik::testing::Scaled(limit);
    io.restart();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        io.run_one_for(std::chrono::milliseconds(10));
        if (io.stopped()) io.restart();
    }
    return true;
}

}  // namespace cpp_test
