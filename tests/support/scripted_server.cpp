/*
 * Plays a queued script of steps to a client over loopback, from a thread of its own. Test threads
 * append steps and read results under `mutex_`; the server thread copies the step at
 * `steps_done_`, runs it without the lock, then counts it and wakes the waiters. Received bytes go
 * both to `received_`, the full record, and to `inbound_`, from which whole frames are cut. Losing
 * the connection sends the thread back to accepting, so the rest of the script meets the next
 * client.
 */
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/deadlines.h"

namespace halvik::testing {
namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
// How often the thread looks at the stop flag and at new steps.
constexpr int kSliceMs = 10;

}  // namespace

// Nothing is escaped: "OK" becomes four bytes, and an ETX inside a payload would end the frame
// early for TakeFrame().
std::string Frame(std::string_view payload) {
    std::string frame(1, kStx);
    frame.append(payload);
    frame.push_back(kEtx);
    return frame;
}

std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    // A flag, not `text.empty()`, decides on the separator, so an empty first line still counts:
    // {"", "B"} gives "\r\nB".
    bool first = true;
    for (std::string_view line : lines) {
        if (!first) text += "\r\n";
        first = false;
        text.append(line);
    }
    return text;
}

ScriptedServer::ScriptedServer() {
    if (!net::Startup() || (listener_ = net::ListenLoopback(&port_)) == net::kInvalid) {
        ADD_FAILURE() << "scripted server cannot listen on 127.0.0.1";
        return;
    }
    // Started last, once the listener is ready; if listening failed there is no thread, which is
    // why the destructor asks joinable().
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
    {
        // Set under the mutex so that Sleep() cannot miss the stop between testing its condition
        // and starting to wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // The join comes before the closes, because the thread uses both handles until it ends.
    if (thread_.joinable()) thread_.join();
    if (connection_ != net::kInvalid) net::Close(connection_);
    if (listener_ != net::kInvalid) net::Close(listener_);
}

ScriptedServer& ScriptedServer::Add(Step step) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Steps are never removed; `steps_done_` is the index of the next one, so adding a step
        // makes WaitDone() wait again.
        steps_.push_back(std::move(step));
    }
    changed_.notify_all();
    return *this;
}

ScriptedServer& ScriptedServer::ExpectCommand() { return Add({Kind::kExpect, {}}); }

ScriptedServer& ScriptedServer::Send(std::string bytes, std::size_t piece_size, Millis pause) {
    return Add({Kind::kSend, std::move(bytes), piece_size, pause});
}

ScriptedServer& ScriptedServer::Reply(std::string_view payload) { return ExpectCommand().Send(Frame(payload)); }

ScriptedServer& ScriptedServer::Pause(Millis duration) { return Add({Kind::kPause, {}, 0, duration}); }

ScriptedServer& ScriptedServer::Close() { return Add({Kind::kClose, {}}); }
ScriptedServer& ScriptedServer::Reset() { return Add({Kind::kReset, {}}); }

std::vector<std::string> ScriptedServer::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::string ScriptedServer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

int ScriptedServer::Accepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

int ScriptedServer::ClosedByClient() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_by_client_;
}

bool ScriptedServer::WaitDone(Millis timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A step counts only after Execute() returns, so one still running keeps this waiting; an
    // empty script is done at once.
    return changed_.wait_for(lock, Scaled(timeout), [this] { return steps_done_ == steps_.size(); });
}

bool ScriptedServer::WaitClosedByClient(int count, Millis timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, Scaled(timeout), [&] { return closed_by_client_ >= count; });
}

bool ScriptedServer::WaitAllLetGo(Millis timeout) {
    // Connections are taken in the order they came, so once the server
    // has read from this one, every earlier one has been taken.
    const net::Handle probe = net::ConnectLoopback(port_);
    if (probe == net::kInvalid) return false;
    constexpr std::string_view kMark = "\x7f(let-go probe)";
    // Until the probe's bytes are read, `dropped_` could equal `accepted_` while other connections
    // still sit in the listener's queue. The mark holds no STX or ETX, so it never shows up as a
    // command.
    const bool read = net::SendAll(probe, kMark.data(), kMark.size()) &&
                      WaitUntil([this, kMark] { return Received().find(kMark) != std::string::npos; }, timeout);
    // The probe is counted in `accepted_` too, so it must be closed before the two counts can
    // meet.
    net::Close(probe);
    std::unique_lock<std::mutex> lock(mutex_);
    return read && changed_.wait_for(lock, Scaled(timeout), [this] { return dropped_ >= accepted_; });
}

bool ScriptedServer::Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void ScriptedServer::Run() {
    while (EnsureConnection()) {
        Step step;
        if (!NextStep(&step)) {
            ReadSome(kSliceMs);  // idle: keep recording what the client sends
            continue;
        }
        // A step that ends early, such as a send to a client that has gone, is still counted as
        // done, so the script moves on.
        Execute(step);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++steps_done_;
        }
        changed_.notify_all();
    }
}

// Hands out a copy, since Add() may reallocate `steps_` while Execute() works without the lock.
bool ScriptedServer::NextStep(Step* step) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (steps_done_ >= steps_.size()) return false;
    *step = steps_[steps_done_];
    return true;
}

// Waits for the next connection when there is none; false when stopping.
bool ScriptedServer::EnsureConnection() {
    while (connection_ == net::kInvalid) {
        if (Stopping()) return false;
        // Waiting in short slices lets the loop see the stop flag; a blocking accept would hold up
        // the destructor's join.
        if (net::WaitReadable(listener_, kSliceMs) != net::Ready::kReady) continue;
        connection_ = net::Accept(listener_);
        if (connection_ == net::kInvalid) continue;
        // Half a frame left by the previous client must not join up with the first bytes of this
        // one.
        inbound_.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        ++accepted_;
    }
    return !Stopping();
}

// Reads what arrives within `milliseconds`; false when the client hung up.
bool ScriptedServer::ReadSome(int milliseconds) {
    // Only a time-out returns here; a failed wait goes on to Receive(), which reports the broken
    // connection.
    if (net::WaitReadable(connection_, milliseconds) == net::Ready::kTimeout) return true;
    char chunk[4096];
    const std::int32_t got = net::Receive(connection_, chunk, sizeof chunk);
    // An error counts like an orderly close, so a client that resets is also counted in
    // `closed_by_client_`.
    if (got <= 0) {
        DropConnection(true);
        return false;
    }
    inbound_.append(chunk, static_cast<std::size_t>(got));
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Takes one whole frame from the bytes read so far, if there is one.
bool ScriptedServer::TakeFrame() {
    const std::size_t stx = inbound_.find(kStx);
    if (stx == std::string::npos) return false;
    const std::size_t etx = inbound_.find(kEtx, stx + 1);
    if (etx == std::string::npos) return false;
    // With "x STX GET ETX STX A" (spaces not sent), `stx` is 1 and `etx` is 5: the payload is the
    // 3 bytes from 2, and "STX A" stays for the next call.
    std::string payload = inbound_.substr(stx + 1, etx - stx - 1);
    inbound_.erase(0, etx + 1);
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(std::move(payload));
    return true;
}

// Reads whatever is already waiting, so that a close is an orderly FIN and
// not a reset caused by unread data.
void ScriptedServer::DrainReadable() {
    while (connection_ != net::kInvalid && net::WaitReadable(connection_, 0) == net::Ready::kReady) {
        // ReadSome() drops the connection itself if the client has hung up, so callers must check
        // `connection_` again afterwards.
        if (!ReadSome(0)) return;
    }
}

void ScriptedServer::DropConnection(bool by_client) {
    net::Close(connection_);
    connection_ = net::kInvalid;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++dropped_;
        if (by_client) ++closed_by_client_;
    }
    changed_.notify_all();
}

bool ScriptedServer::Sleep(Millis duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition looks at `stop_` alone, so wake-ups from Add() do not shorten the pause; false
    // means the server is stopping.
    return !changed_.wait_for(lock, duration, [this] { return stop_; });
}

void ScriptedServer::Execute(const Step& step) {
    switch (step.kind) {
        case Kind::kExpect:
            // Bytes already read are tried first. If the client hangs up before a whole frame, the
            // same step goes on with the next connection.
            while (!TakeFrame()) {
                if (!EnsureConnection()) return;
                ReadSome(kSliceMs);
            }
            return;
        case Kind::kSend: {
            // Ten bytes in pieces of 3 go out as 3, 3, 3 and 1, with three pauses. With no bytes
            // the piece is 0, but the loop never starts.
            const std::size_t piece = step.piece_size == 0 ? step.bytes.size() : step.piece_size;
            for (std::size_t at = 0; at < step.bytes.size(); at += piece) {
                if (at > 0 && !Sleep(step.pause)) return;
                const std::size_t size = std::min(piece, step.bytes.size() - at);
                if (!net::SendAll(connection_, step.bytes.data() + at, size)) return;
            }
            return;
        }
        case Kind::kPause:
            Sleep(step.pause);
            return;
        case Kind::kClose:
            DrainReadable();
            if (connection_ != net::kInvalid) DropConnection(false);
            return;
        case Kind::kReset: {
            // This closes the handle too, so DropConnection(), which would close it again, is not
            // used; the counting is repeated here.
            net::Reset(connection_);
            connection_ = net::kInvalid;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++dropped_;
            }
            changed_.notify_all();
            return;
        }
    }
}

}  // namespace halvik::testing
