// A scripted peer behind the platform seam for the fuzz targets.
//
// A fuzz input is laid out as a few control blocks, each two bytes of
// length (little-endian) and its bytes, followed by the stream: what the
// peer sends. Each control block is one source of decisions, read a byte
// at a time in order: the target's plan (which calls to make), the host's
// arguments, the peer's behaviour (how the stream is cut into reads,
// time-outs, failures, closes). A byte of 0, which is also what an
// exhausted block gives, always means "the normal thing", so a seed of
// empty blocks followed by real replies runs the ordinary path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket_api.h"

namespace halvik::fuzz {

class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Next() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    bool Empty() const { return size_ == 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Splits a fuzz input into its control blocks and its stream.
struct FuzzInput {
    static constexpr int kMaxBlocks = 3;
    FuzzInput(const std::uint8_t* data, std::size_t size, int blocks);
    ByteSource& Block(int index) { return blocks_[index]; }
    const std::uint8_t* stream;
    std::size_t stream_size;

private:
    ByteSource blocks_[kMaxBlocks] = {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
};

class FakePeer {
public:
    // gated: each reply (the stream up to and including its next ETX) is
    // only sent once a command frame has been sent, like a real server.
    // Otherwise the whole stream is there to be read from the start.
    FakePeer(ByteSource* control, const std::uint8_t* stream, std::size_t size, bool gated);
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    // Starts a new log of the bytes the library receives.
    void StartExchange() { received_.clear(); }
    const std::string& Received() const { return received_; }
    // Bytes counted as waiting and not yet received.
    std::int32_t Pending() const { return pending_; }
    int OpenSockets() const { return open_; }
    // Nothing more will ever be sent to the library.
    bool Drained() const { return pending_ == 0 && position_ == size_; }
    // Every byte the library has sent.
    const std::string& Sent() const { return sent_; }

    // One command frame (from its STX, whole or not) and the bytes the
    // library received after it, up to the next frame; bytes received
    // before the first frame belong to none.
    struct Exchange {
        std::string sent;
        std::string received;
    };
    const std::vector<Exchange>& Exchanges() const { return exchanges_; }

    // The socket operations, reached through the installed table.
    platform::SocketHandle Create();
    int Resolve(const char* host, platform::Address* addresses, int capacity);
    platform::ConnectResult Connect(platform::SocketHandle socket);
    platform::ConnectResult ConnectState(platform::SocketHandle socket);
    std::int32_t Send(platform::SocketHandle socket, const char* data, std::int32_t length);
    platform::WaitResult Wait(platform::SocketHandle socket, int events, std::int32_t milliseconds);
    std::int32_t BytesWaiting(platform::SocketHandle socket);
    std::int32_t Receive(platform::SocketHandle socket, char* data, std::int32_t length);
    void Close(platform::SocketHandle socket);

private:
    void CheckHandle(platform::SocketHandle socket) const;
    platform::ConnectResult ConnectOutcome();
    // A wait that ran all the way: the clock moves on by its time.
    platform::WaitResult TimedOut(std::int32_t milliseconds);
    void ReleaseReply();
    std::size_t Available() const { return released_ - position_; }

    ByteSource* control_;
    const std::uint8_t* stream_;
    std::size_t size_;
    bool gated_;
    std::size_t position_ = 0;  // next stream byte to send
    std::size_t released_ = 0;  // stream bytes the peer has "sent" so far
    std::int32_t pending_ = 0;  // counted as waiting, not yet received
    std::int32_t filler_ = 0;   // of pending_, bytes that are filler, not stream
    platform::SocketHandle handle_ = platform::kNoSocket;
    platform::SocketHandle next_handle_ = 3;
    int open_ = 0;
    std::string received_;
    std::string sent_;
    std::vector<Exchange> exchanges_;
};

// Aborts with a message; a failed check is a finding like a crash.
[[noreturn]] void Fail(const char* what);
inline void Check(bool condition, const char* what) {
    if (!condition) Fail(what);
}

// Allocation failure chosen by one control byte: 0 none; otherwise the
// allocation numbered (byte & 0x7F) fails, and with bit 0x80 every one
// after it fails too.
void InjectAllocationFailure(std::uint8_t choice);
void StopAllocationFailure();

}  // namespace halvik::fuzz
