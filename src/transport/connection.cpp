#include "transport/connection.h"

#include <cstdio>
#include <iterator>

#include "core/allocator.h"
#include "core/decimal_text.h"
#include "transport/os_failure.h"

namespace halvik::transport {
namespace {

constexpr const char* kCannotCreate = "cannot create a socket";

// The host must not be null and size must be at least 1, since the NUL is written even when no
// character fits. With size 256, a text of 300 characters keeps its first 255.
void CopyHost(const char* host, char* out, int size) {
    int i = 0;
    for (; i + 1 < size && host[i] != '\0'; ++i) out[i] = host[i];
    out[i] = '\0';
}

}  // namespace

ResultCode Connection::BeginOpen(const char* host, std::int32_t port, platform::Lookup lookup, std::int64_t timeout_us,
                                 Waiting& waiting, Failure& failure) {
    // A second connect would otherwise leak the first socket.
    Close();
    socket_ = static_cast<SocketObject*>(mem::Allocate(sizeof(SocketObject)));
    if (socket_ == nullptr) {
        failure.Set(FailureStep::kOutOfMemory, 0, "out of memory for the connection");
        return RC_OUT_OF_MEMORY;
    }
    socket_->handle = platform::kNoSocket;
    state_ = State::kConnecting;
    CopyHost(host, host_, kHostTextSize);
    port_ = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xffffu);
    timeout_ms_ = timeout_us < 0 ? -1 : timeout_us / 1000;
    std::snprintf(what_, sizeof what_, "cannot connect to %s:%d", host_, static_cast<int>(port_));
    next_address_ = 0;
    attempt_started_ = false;
    if (lookup == platform::Lookup::kFirstIPv4) {
        socket_->handle = platform::Sockets().create(platform::kIPv4);
        if (socket_->handle == platform::kNoSocket) {
            RecordOsFailure(failure, FailureStep::kSocket, kCannotCreate);
            ReleaseSocket();
            return RC_OUT_OF_MEMORY;
        }
    }
    const ResultCode resolved = Resolve(lookup, failure);
    if (resolved != RC_OK) return resolved;
    // One deadline for the whole connect, whatever the number of addresses.
    waiting.Progressed();
    waiting.Arm(timeout_us);
    return ContinueOpen(waiting, failure);
}

ResultCode Connection::Resolve(platform::Lookup lookup, Failure& failure) {
    const platform::SocketOps& sockets = platform::Sockets();
    address_count_ = sockets.resolve(host_, lookup, addresses_, static_cast<int>(std::size(addresses_)));
    if (address_count_ > 0) return RC_OK;
    // The error is fetched before ReleaseSocket, since closing a socket may replace it.
    failure.Set(FailureStep::kResolve, sockets.last_error(), "cannot resolve host '%s'", host_);
    ReleaseSocket();
    return RC_SOCKET_ERROR;
}

ResultCode Connection::ContinueOpen(Waiting& waiting, Failure& failure) {
    const platform::SocketOps& sockets = platform::Sockets();
    ResultCode result = RC_SOCKET_ERROR;
    for (;;) {
        if (!attempt_started_) {
            if (next_address_ >= address_count_) {
                ReleaseSocket();
                return result;
            }
            result = StartAttempt(failure);
            if (result == RC_OK) return Opened();
            if (result != RC_IN_PROGRESS) {
                NextAddress();
                continue;
            }
            // Just started: it is looked at once it has been waited for.
            waiting.Await(platform::kWritable, platform::WaitStyle::kPaintPump, FailureStep::kConnect, what_);
            return RC_IN_PROGRESS;
        }
        const platform::ConnectResult state = sockets.connect_state(socket_->handle);
        if (state == platform::ConnectResult::kConnected) return Opened();
        if (state == platform::ConnectResult::kFailed) {
            result = RecordConnectFailure(sockets.last_error(), failure);
            NextAddress();
            continue;
        }
        if (waiting.Expired()) {
            result = RecordTimeout(failure);
            ReleaseSocket();
            return result;
        }
        return RC_IN_PROGRESS;
    }
}

// A socket for the next address (unless one was made before the look-up),
// and its connect started.
ResultCode Connection::StartAttempt(Failure& failure) {
    const platform::SocketOps& sockets = platform::Sockets();
    const platform::Address& address = addresses_[next_address_];
    if (socket_->handle == platform::kNoSocket) {
        socket_->handle = sockets.create(address.family);
        if (socket_->handle == platform::kNoSocket) {
            RecordOsFailure(failure, FailureStep::kSocket, kCannotCreate);
            return RC_OUT_OF_MEMORY;
        }
    }
    const platform::ConnectResult started = sockets.connect(socket_->handle, address, port_);
    if (started == platform::ConnectResult::kConnected) return RC_OK;
    if (started == platform::ConnectResult::kFailed) return RecordConnectFailure(sockets.last_error(), failure);
    attempt_started_ = true;
    return RC_IN_PROGRESS;
}

void Connection::NextAddress() {
    // A socket goes with the address it was tried on. Clearing the handle makes StartAttempt
    // create a new one, while the socket object itself stays for the whole connect.
    if (socket_->handle != platform::kNoSocket) {
        platform::Sockets().close(socket_->handle);
        socket_->handle = platform::kNoSocket;
    }
    attempt_started_ = false;
    ++next_address_;
}

ResultCode Connection::Opened() {
    state_ = State::kOpen;
    attempt_started_ = false;
    if (tracer.On()) {
        // The longest text fits: 13 characters before the host, 255 of host, a colon, 5 digits and
        // the NUL make 275 of 288.
        char text[kHostTextSize + 32];
        std::snprintf(text, sizeof text, "connected to %s:%d", host_, static_cast<int>(port_));
        tracer.Event(HALVIK_TRACE_CONNECT, text);
    }
    return RC_OK;
}

ResultCode Connection::RecordConnectFailure(int error, Failure& failure) {
    if (platform::IsConnectionRefused(error)) {
        failure.Set(FailureStep::kConnect, error, "connection refused by %s:%d", host_, static_cast<int>(port_));
    } else {
        RecordOsError(failure, FailureStep::kConnect, error, what_);
    }
    return RC_SOCKET_ERROR;
}

ResultCode Connection::RecordTimeout(Failure& failure) {
    failure.Set(FailureStep::kConnect, platform::TimedOutError(), "no answer from %s:%d within %s ms", host_,
                static_cast<int>(port_), DecimalText(timeout_ms_).c_str());
    tracer.Event(HALVIK_TRACE_TIMEOUT, failure.text);
    return RC_SOCKET_ERROR;
}

// Called only while there is a socket object.
void Connection::ReleaseSocket() {
    if (socket_->handle != platform::kNoSocket) platform::Sockets().close(socket_->handle);
    mem::Release(socket_);
    socket_ = nullptr;
    state_ = State::kClosed;
    attempt_started_ = false;
}

void Connection::Close(const char* why) {
    if (socket_ == nullptr) return;
    // Read now because ReleaseSocket sets the state to kClosed. A connect abandoned half-way thus
    // leaves no disconnect event.
    const bool was_open = state_ == State::kOpen;
    ReleaseSocket();
    if (was_open) tracer.Event(HALVIK_TRACE_DISCONNECT, why);
}

}  // namespace halvik::transport
