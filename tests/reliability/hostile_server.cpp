/*
 * Listens on a loopback port and answers framed commands, some properly and some with a deliberate
 * fault picked by the command's text. AcceptLoop runs on one thread and starts a thread per
 * connection; there Serve cuts commands out of the byte stream and Answer replies to them. The
 * threads share stop_, which they look at between short waits, and open_, which counts live
 * connections.
 */
#include "hostile_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/scripted_server.h"

namespace halvik::testing {
namespace {

// How often the threads look at the stop flag.
constexpr int kSliceMs = 10;

const std::string kInfoReply = Lines({"OK DEV WAVEINFO=4", "INFO=0.5:5:1.25:2.5:12:3", "BLOCKS=2"});
const std::string kBlockReplies[] = {
    Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005"}),
    Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:0", ">001FFF"}),
};

bool Send(net::Handle connection, std::string_view bytes) {
    return net::SendAll(connection, bytes.data(), bytes.size());
}

}  // namespace

const std::string HostileServer::kStatusReply = "OK GET STATUS SCRIPT=RUN DO=IDLE";
const std::string HostileServer::kDevicesReply = Lines({"OK GET DEVICES COUNT=2", "DEV1=a:A:x", "DEV2=b:B:y"});

HostileServer::HostileServer() {
    if (!net::Startup() || (listener_ = net::ListenLoopback(&port_, 64)) == net::kInvalid) {
        ADD_FAILURE() << "hostile server cannot listen on 127.0.0.1";
        return;
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters: served_ belongs to the acceptor thread, so it may be walked here only after
// that thread is joined. When listening failed, no acceptor was started and joinable() is false.
HostileServer::~HostileServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (Served& served : served_) served.thread.join();
    if (listener_ != net::kInvalid) net::Close(listener_);
}

void HostileServer::AcceptLoop() {
    while (!stop_) {
        for (auto it = served_.begin(); it != served_.end();) {
            // Only threads that have set their flag are joined, so a long-lived connection does
            // not hold up accepting.
            if (!*it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = served_.erase(it);
        }
        if (net::WaitReadable(listener_, kSliceMs) != net::Ready::kReady) continue;
        const net::Handle connection = net::Accept(listener_);
        if (connection == net::kInvalid) continue;
        net::NoDelay(connection);
        // Counted before the thread starts, so that Serve's decrement cannot come first and take
        // the count below zero.
        ++open_;
        auto done = std::make_unique<std::atomic<bool>>(false);
        // The flag lives on the heap, so this pointer stays good when done is moved and when
        // served_ shifts its elements.
        std::atomic<bool>* flag = done.get();
        served_.push_back({std::thread([this, connection, flag] {
                               Serve(connection);
                               *flag = true;
                           }),
                           std::move(done)});
    }
}

void HostileServer::Serve(net::Handle connection) {
    std::string inbound;
    bool deaf = false;
    bool open = true;
    bool serving = true;
    while (!stop_ && serving) {
        // The connection stays open but unread, so the peer's unread bytes pile up until its sends
        // stall.
        if (deaf) {
            Pause(kSliceMs);
            continue;
        }
        const net::Ready ready = net::WaitReadable(connection, kSliceMs);
        if (ready == net::Ready::kTimeout) continue;
        char buffer[4096];
        const std::int32_t got = ready == net::Ready::kReady ? net::Receive(connection, buffer, sizeof buffer) : -1;
        if (got <= 0) break;
        inbound.append(buffer, static_cast<std::size_t>(got));
        for (;;) {
            // A command may arrive in pieces or several at once. For "\x02GET STATUS\x03", stx is
            // 0 and etx is 11: ten characters are taken and twelve bytes erased, along with
            // anything before the start byte. An incomplete command stays in inbound for the next
            // read.
            const std::size_t stx = inbound.find('\x02');
            const std::size_t etx = stx == std::string::npos ? stx : inbound.find('\x03', stx);
            if (etx == std::string::npos) break;
            const std::string command = inbound.substr(stx + 1, etx - stx - 1);
            inbound.erase(0, etx + 1);
            serving = Answer(connection, command, &deaf, &open);
            if (!serving || deaf) break;
        }
    }
    // Answer may have closed the handle already; closing it again could hit another connection
    // that was given the same number.
    if (open) net::Close(connection);
    --open_;
}

bool HostileServer::Answer(net::Handle connection, std::string_view command, bool* deaf, bool* open) {
    if (command == "GET STATUS") return Send(connection, Frame(kStatusReply));
    if (command == "GET DEVICES") return Send(connection, Frame(kDevicesReply));
    if (command == "DEV A GET WAVEINFO 4") return Send(connection, Frame(kInfoReply));
    if (command == "DEV A GET WAVEBLOCK 4 1") return Send(connection, Frame(kBlockReplies[0]));
    if (command == "DEV A GET WAVEBLOCK 4 2") return Send(connection, Frame(kBlockReplies[1]));
    const std::string reply = Frame("OK DO");
    const std::string half = reply.substr(0, 3);
    if (command == "DO plain") return Send(connection, reply);
    if (command == "DO drip") {
        for (const char byte : reply) {
            if (!Send(connection, {&byte, 1}) || !Pause(1)) return false;
        }
        return true;
    }
    // The junk holds an end byte with no start byte before it, which the client has to skip to
    // find the reply.
    if (command == "DO garbage") return Send(connection, "junk\r\n\x03" + reply);
    if (command == "DO twice") return Send(connection, reply) && Pause(2) && Send(connection, reply);
    if (command == "DO other") return Send(connection, Frame(kStatusReply));
    if (command == "DO huge") return Send(connection, Frame("OK DO " + std::string(20000, 'h')));
    if (command == "DO stall" || command == "DO silent") {
        // For silent, the || skips the send and yields true, so the connection stays open without
        // an answer.
        return command == "DO silent" || Send(connection, half);
    }
    if (command == "DO reset" || command == "DO fin") {
        // The result is ignored because the connection ends here either way.
        Send(connection, half);
        if (command == "DO reset") {
            net::Reset(connection);
        } else {
            net::Close(connection);
        }
        *open = false;
        return false;
    }
    if (command == "DO deafen") {
        *deaf = true;
        return Send(connection, reply);
    }
    return Send(connection, Frame("ERROR unknown command"));
}

// Sleeps in slices; false once the server stops.
bool HostileServer::Pause(int milliseconds) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return !stop_;
}

}  // namespace halvik::testing
