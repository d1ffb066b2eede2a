/*
 * Stands in for the network under the library: a table of socket operations forwards to the one
 * live FakePeer, which draws control bytes to decide how each operation turns out and serves
 * replies from the input's stream. Sends are cut into exchanges at STX, and in a gated peer each
 * ETX sent releases one more reply. Reading takes two steps, since BytesWaiting announces a number
 * of bytes and Receive may take no more than that. Waits that time out move a fake clock on
 * instead of sleeping. Misuse of a socket ends the run through Check. Allocation failures are
 * planned separately, through a hook.
 */
#include "fake_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/allocator.h"

namespace halvik::fuzz {
namespace {

// The two control bytes that make an operation go wrong. The second means something else in each:
// a connect in progress, a full send buffer, a burst of filler, or a receive of 0 bytes.
constexpr std::uint8_t kFailure = 0xFF;
constexpr std::uint8_t kSecondFailure = 0xFE;
// Neither STX nor ETX, so filler cannot open or close a frame.
constexpr char kFillerByte = 'F';

// The operations are plain functions without a context argument, so they reach the peer through
// this pointer. Only one peer can therefore be in use at a time.
FakePeer* g_peer = nullptr;
// How far the peer's time-outs have moved the clock on: a wait that times
// out has taken its time.
std::int64_t g_clock_ahead_us = 0;

bool StartService() { return true; }
void StopService() {}
platform::SocketHandle CreateOp(int) { return g_peer->Create(); }
int ResolveOp(const char* host, platform::Lookup, platform::Address* addresses, int capacity) {
    return g_peer->Resolve(host, addresses, capacity);
}
platform::ConnectResult ConnectOp(platform::SocketHandle socket, const platform::Address&, std::uint16_t) {
    return g_peer->Connect(socket);
}
platform::ConnectResult ConnectStateOp(platform::SocketHandle socket) { return g_peer->ConnectState(socket); }
std::int32_t SendOp(platform::SocketHandle socket, const char* data, std::int32_t length) {
    return g_peer->Send(socket, data, length);
}
platform::WaitResult WaitOp(platform::SocketHandle socket, int events, std::int32_t milliseconds, platform::WaitStyle) {
    return g_peer->Wait(socket, events, milliseconds);
}
std::int32_t WaitingOp(platform::SocketHandle socket) { return g_peer->BytesWaiting(socket); }
std::int32_t ReceiveOp(platform::SocketHandle socket, char* data, std::int32_t length) {
    return g_peer->Receive(socket, data, length);
}
void CloseOp(platform::SocketHandle socket) { g_peer->Close(socket); }
int LastErrorOp() { return 0; }
// Real time plus the waits that were skipped: a wait of 5000 ms that times out adds 5,000,000
// microseconds at once, so deadlines pass without any sleep.
std::int64_t NowOp() { return platform::NativeSocketOps().now_us() + g_clock_ahead_us; }

// The entries are matched by position and must keep the member order of platform::SocketOps.
constexpr platform::SocketOps kFakeOps = {
    StartService, StopService, CreateOp,  ResolveOp, ConnectOp,   ConnectStateOp, SendOp,
    WaitOp,       WaitingOp,   ReceiveOp, CloseOp,   LastErrorOp, NowOp,
};

struct AllocationPlan {
    std::uint64_t serial;
    bool from_then_on;
};
// The hook is given the address of this plan, so it has to outlive the call that installs it.
AllocationPlan g_plan{};

bool FailPlanned(std::uint64_t serial, std::size_t, void* context) {
    const auto* plan = static_cast<const AllocationPlan*>(context);
    return plan->from_then_on ? serial >= plan->serial : serial == plan->serial;
}

}  // namespace

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

FuzzInput::FuzzInput(const std::uint8_t* data, std::size_t size, int blocks) {
    for (int i = 0; i < blocks && i < kMaxBlocks; ++i) {
        std::size_t length = 0;
        // The length has its low byte first: 03 00 announces 3 bytes. A single leftover byte is
        // used up as a header with length 0.
        if (size >= 2) length = data[0] | static_cast<std::size_t>(data[1]) << 8;
        const std::size_t header = size >= 2 ? 2 : size;
        // An announced length beyond the input is cut to what is left, which also keeps the
        // subtraction from `size` below from wrapping.
        length = std::min(length, size - header);
        blocks_[i] = ByteSource(data + header, length);
        data += header + length;
        size -= header + length;
    }
    // What follows the blocks is the stream. It points into the caller's data, which must outlive
    // its use.
    stream = data;
    stream_size = size;
}

FakePeer::FakePeer(ByteSource* control, const std::uint8_t* stream, std::size_t size, bool gated)
    : control_(control), stream_(stream), size_(size), gated_(gated), released_(gated ? 0 : size) {
    // The pointer is set before the table is installed and cleared after it is withdrawn, so the
    // operations have a peer to call. The clock offset starts again at 0 for each peer.
    g_peer = this;
    g_clock_ahead_us = 0;
    platform::SetSocketOps(&kFakeOps);
}

FakePeer::~FakePeer() {
    platform::SetSocketOps(nullptr);
    g_peer = nullptr;
}

void FakePeer::CheckHandle(platform::SocketHandle socket) const {
    // Create gives a new number each time, so a handle kept from a closed connection is caught
    // even when another socket is open.
    Check(open_ == 1 && socket == handle_, "operation on a socket that is not open");
}

platform::SocketHandle FakePeer::Create() {
    // The library closes its old socket before it makes a new one.
    Check(open_ == 0, "a second socket while one is open");
    // A failed create leaves open_ at 0, so the library may simply try again.
    if (control_->Next() == kFailure) return platform::kNoSocket;
    handle_ = next_handle_++;
    open_ = 1;
    return handle_;
}

int FakePeer::Resolve(const char* host, platform::Address* addresses, int capacity) {
    Check(host != nullptr, "resolve without a host");
    Check(capacity >= 1, "resolve into nothing");
    if (control_->Next() == kFailure) return 0;
    // The address is only a placeholder, since ConnectOp ignores both address and port.
    addresses[0] = platform::Address{platform::kIPv4, {127, 0, 0, 1}};
    return 1;
}

// A connect may go on in the background, as a non-blocking one does.
platform::ConnectResult FakePeer::Connect(platform::SocketHandle socket) {
    CheckHandle(socket);
    return ConnectOutcome();
}

platform::ConnectResult FakePeer::ConnectState(platform::SocketHandle socket) {
    CheckHandle(socket);
    return ConnectOutcome();
}

platform::ConnectResult FakePeer::ConnectOutcome() {
    // The first attempt and each later query draw a byte of their own, so a connect can stay
    // pending for several rounds: FE FE 00 is in progress twice and then connected.
    switch (control_->Next()) {
        case kFailure:
            return platform::ConnectResult::kFailed;
        case kSecondFailure:
            return platform::ConnectResult::kInProgress;
        default:
            return platform::ConnectResult::kConnected;
    }
}

std::int32_t FakePeer::Send(platform::SocketHandle socket, const char* data, std::int32_t length) {
    CheckHandle(socket);
    Check(length > 0, "send of nothing");
    const std::uint8_t choice = control_->Next();
    if (choice == kFailure) return -1;
    // A full send buffer for a moment.
    if (choice == kSecondFailure) return platform::kWouldBlock;
    // A choice of 0 takes everything, any other the smaller of itself and the length: 4 of 10
    // bytes leaves the caller 6 to send again.
    const std::int32_t taken = choice == 0 ? length : std::min<std::int32_t>(choice, length);
    sent_.append(data, static_cast<std::size_t>(taken));
    for (std::int32_t i = 0; i < taken; ++i) {
        // A frame may be split over several sends, so only STX opens a new exchange. Bytes sent
        // before the first STX still get one, which keeps back() valid.
        if (data[i] == 0x02 || exchanges_.empty()) exchanges_.emplace_back();
        exchanges_.back().sent.push_back(data[i]);
        if (data[i] == 0x03) ReleaseReply();
    }
    return taken;
}

void FakePeer::ReleaseReply() {
    // An ungated peer has its whole stream released from the start. With all of it released there
    // is nothing left to search.
    if (!gated_ || released_ == size_) return;
    const void* etx = std::memchr(stream_ + released_, 0x03, size_ - released_);
    // Releases up to and including the next ETX, or the whole rest if there is none. With two
    // 3-byte frames in the stream, the first command moves released_ to 3 and the second to 6.
    released_ = etx != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(etx) - stream_) + 1 : size_;
}

platform::WaitResult FakePeer::TimedOut(std::int32_t milliseconds) {
    // A zero or unlimited wait has no length to add, so the clock stays where it is.
    if (milliseconds > 0) g_clock_ahead_us += std::int64_t{milliseconds} * 1000;
    return platform::WaitResult::kTimeout;
}

platform::WaitResult FakePeer::Wait(platform::SocketHandle socket, int events, std::int32_t milliseconds) {
    CheckHandle(socket);
    Check(events != 0, "a wait for nothing");
    Check(milliseconds >= platform::kNoTimeLimit, "wait with a negative time-out");
    // Only the low four bits matter, so 0xFF still fails and 0xFE still times out, like 0x0F and
    // 0x0E.
    switch (control_->Next() % 16) {
        case 14:
            return TimedOut(milliseconds);
        case 15:
            return platform::WaitResult::kFailed;
        default:
            break;
    }
    // A wait that includes writing is ready at once, whether or not a reply is due.
    if ((events & platform::kWritable) != 0) return platform::WaitResult::kReady;
    // A gated peer that owes no reply stays quiet; one with nothing left
    // to send has closed, which reads as readable with nothing waiting.
    if (pending_ == 0 && Available() == 0 && released_ < size_) return TimedOut(milliseconds);
    return platform::WaitResult::kReady;
}

std::int32_t FakePeer::BytesWaiting(platform::SocketHandle socket) {
    CheckHandle(socket);
    // Bytes already announced are reported again without drawing a control byte, so asking twice
    // gives the same count.
    if (pending_ > 0) return pending_;
    const std::uint8_t choice = control_->Next();
    if (choice == kFailure) return -1;
    if (choice == kSecondFailure) {
        // A burst of filler, large enough to reach the response limit.
        filler_ = 1 + control_->Next() + (control_->Next() << 8);
        // From 1 to 65536 bytes. The two counts are equal here and fall together in Receive, so
        // what is pending is either all filler or all stream.
        pending_ = filler_;
        return pending_;
    }
    const std::size_t available = Available();
    const std::size_t piece = choice == 0 ? available : std::min<std::size_t>(choice, available);
    // Clamped because the count is returned as a signed 32-bit number.
    pending_ = static_cast<std::int32_t>(std::min<std::size_t>(piece, 0x7fffffff));
    return pending_;
}

std::int32_t FakePeer::Receive(platform::SocketHandle socket, char* data, std::int32_t length) {
    CheckHandle(socket);
    Check(length > 0, "receive into nothing");
    Check(length <= pending_, "receive of more than was counted");
    const std::uint8_t choice = control_->Next();
    if (choice == kFailure) return -1;
    // Nothing is taken from what is pending, so those bytes can still be received later.
    if (choice == kSecondFailure) return 0;
    // A receive may give less than was asked for: a choice of 3 with a length of 8 gives 3, and
    // the other 5 stay pending.
    std::int32_t give = choice == 0 ? length : std::min<std::int32_t>(choice, length);
    const std::int32_t from_filler = std::min(give, filler_);
    std::memset(data, kFillerByte, static_cast<std::size_t>(from_filler));
    std::memcpy(data + from_filler, stream_ + position_, static_cast<std::size_t>(give - from_filler));
    // Only stream bytes move the position; filler comes from nowhere and leaves the stream as it
    // was.
    position_ += static_cast<std::size_t>(give - from_filler);
    filler_ -= from_filler;
    pending_ -= give;
    received_.append(data, static_cast<std::size_t>(give));
    // Bytes taken before any command went out (a session drops them) are
    // no exchange's reply.
    if (!exchanges_.empty()) exchanges_.back().received.append(data, static_cast<std::size_t>(give));
    return give;
}

// Only announced stream bytes are lost. With 10 pending and no filler the position moves on by 10,
// with 10 pending that are all filler it stays. Released bytes not yet announced remain for the
// next connection.
void FakePeer::Close(platform::SocketHandle socket) {
    CheckHandle(socket);
    open_ = 0;
    handle_ = platform::kNoSocket;
    // What was waiting on the old connection is gone with it.
    position_ += static_cast<std::size_t>(pending_ - filler_);
    pending_ = 0;
    filler_ = 0;
}

void InjectAllocationFailure(std::uint8_t choice) {
    if (choice == 0) return;
    // The low seven bits are the serial and the top bit makes the failure last: 0x03 fails
    // allocation 3 only, 0x83 fails 3 and those after it. 0x80 has serial 0, which is raised to 1.
    g_plan = AllocationPlan{choice & 0x7Fu, (choice & 0x80u) != 0};
    if (g_plan.serial == 0) g_plan.serial = 1;
    mem::SetFailureHook(FailPlanned, &g_plan);
}

void StopAllocationFailure() { mem::SetFailureHook(nullptr, nullptr); }

}  // namespace halvik::fuzz
