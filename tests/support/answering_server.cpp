#include "support/answering_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/deadlines.h"
#include "support/scripted_server.h"

namespace halvik::testing {
namespace {

// How often the threads look at the stop flag.
constexpr int kSliceMs = 10;

}  // namespace

AnsweringServer::AnsweringServer(Answers answers) : answers_(std::move(answers)) {
    if (!net::Startup() || (listener_ = net::ListenLoopback(&port_)) == net::kInvalid) {
        ADD_FAILURE() << "answering server cannot listen on 127.0.0.1";
        return;
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

AnsweringServer::~AnsweringServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (Served& served : served_) served.thread.join();
    if (listener_ != net::kInvalid) net::Close(listener_);
}

bool AnsweringServer::WaitAllClosed(int milliseconds) const {
    // Connections are accepted in the order they came, so once this one is
    // answered, every earlier one has been accepted and counted.
    const net::Handle probe = net::ConnectLoopback(port_);
    if (probe == net::kInvalid) return false;
    const std::string command = Frame("");
    char reply = 0;
    const bool answered =
        net::SendAll(probe, command.data(), command.size()) &&
        net::WaitReadable(probe, static_cast<int>(Scaled(Millis(milliseconds)).count())) == net::Ready::kReady &&
        net::Receive(probe, &reply, 1) == 1;
    net::Close(probe);
    return answered && WaitUntil([this] { return open_ == 0; }, Millis(milliseconds));
}

void AnsweringServer::AcceptLoop() {
    while (!stop_) {
        JoinFinished();
        if (net::WaitReadable(listener_, kSliceMs) != net::Ready::kReady) continue;
        const net::Handle connection = net::Accept(listener_);
        if (connection == net::kInvalid) continue;
        ++open_;
        auto done = std::make_unique<std::atomic<bool>>(false);
        std::atomic<bool>& flag = *done;
        served_.push_back({std::thread([this, connection, &flag] { Serve(connection, flag); }), std::move(done)});
    }
}

// Threads of connections that have ended, so that a long run of them
// holds no more than the live ones.
void AnsweringServer::JoinFinished() {
    for (auto it = served_.begin(); it != served_.end();) {
        if (!*it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        it = served_.erase(it);
    }
}

void AnsweringServer::Serve(net::Handle connection, std::atomic<bool>& done) {
    std::string inbound;
    while (!stop_) {
        const net::Ready ready = net::WaitReadable(connection, kSliceMs);
        if (ready == net::Ready::kTimeout) continue;
        if (ready == net::Ready::kFailed || !AnswerFrames(connection, inbound)) break;
    }
    net::Close(connection);
    --open_;
    done = true;
}

// Reads what has come and answers each whole frame in it; false once the
// client has gone.
bool AnsweringServer::AnswerFrames(net::Handle connection, std::string& inbound) {
    char bytes[4096];
    const std::int32_t got = net::Receive(connection, bytes, sizeof bytes);
    if (got <= 0) return false;
    inbound.append(bytes, static_cast<std::size_t>(got));
    for (;;) {
        const std::size_t stx = inbound.find('\x02');
        const std::size_t etx = stx == std::string::npos ? stx : inbound.find('\x03', stx + 1);
        if (etx == std::string::npos) return true;
        const std::string command = inbound.substr(stx + 1, etx - stx - 1);
        inbound.erase(0, etx + 1);
        const auto answer = answers_.find(command);
        const std::string reply = Frame(answer != answers_.end() ? answer->second : "ERROR unknown command");
        if (!net::SendAll(connection, reply.data(), reply.size())) return false;
    }
}

}  // namespace halvik::testing
