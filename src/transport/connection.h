// One TCP connection to the server, owned by a session, and the connect
// that makes it: resolving the host, then trying its addresses in turn,
// driven step by step so that the caller decides how to wait.
#pragma once

#include <cstdint>

#include "core/failure.h"
#include "core/result_codes.h"
#include "platform/socket_api.h"
#include "transport/tracer.h"
#include "transport/waiting.h"

namespace halvik::transport {

class Connection {
public:
    constexpr Connection() = default;
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return state_ == State::kOpen; }
    bool IsConnecting() const { return state_ == State::kConnecting; }
    // The connected socket, or the one a connect under way is trying;
    // kNoSocket when there is none.
    platform::SocketHandle Handle() const { return socket_ != nullptr ? socket_->handle : platform::kNoSocket; }

    // Closes any open connection, then starts connecting to host at the
    // low 16 bits of port. kFirstIPv4 creates the socket before resolving
    // (a dotted IPv4 text or a name's first IPv4 address); kEvery resolves
    // first and makes a socket for each address it tries. The whole
    // connect ends within timeout_us (below 0: whenever the platform
    // says). RC_OK; RC_IN_PROGRESS (waiting says for what);
    // RC_OUT_OF_MEMORY (no socket object or no socket); RC_SOCKET_ERROR
    // (unresolvable name, refused, failed or timed-out connect). Closed
    // after every failure.
    ResultCode BeginOpen(const char* host, std::int32_t port, platform::Lookup lookup, std::int64_t timeout_us,
                         Waiting& waiting, Failure& failure);
    // Goes on with the connect under way, as BeginOpen.
    ResultCode ContinueOpen(Waiting& waiting, Failure& failure);

    // Closes and forgets the connection, or abandons a connect under way;
    // nothing happens when there is neither. `why` is what the trace says.
    void Close(const char* why = "disconnected");

    Tracer tracer;

private:
    // Lives on the heap, as one socket object per connection.
    struct SocketObject {
        platform::SocketHandle handle;
    };
    enum class State : std::uint8_t { kClosed, kConnecting, kOpen };
    static constexpr int kHostTextSize = 256;

    ResultCode Resolve(platform::Lookup lookup, Failure& failure);
    ResultCode StartAttempt(Failure& failure);
    void NextAddress();
    ResultCode Opened();
    ResultCode RecordConnectFailure(int error, Failure& failure);
    ResultCode RecordTimeout(Failure& failure);
    void ReleaseSocket();

    SocketObject* socket_ = nullptr;
    State state_ = State::kClosed;
    bool attempt_started_ = false;
    std::uint16_t port_ = 0;
    int address_count_ = 0;
    int next_address_ = 0;
    std::int64_t timeout_ms_ = 0;
    platform::Address addresses_[8] = {};
    // "cannot connect to host:port", what a failed attempt or wait says.
    char what_[kHostTextSize + 32] = {};
    char host_[kHostTextSize] = {};
};

}  // namespace halvik::transport
