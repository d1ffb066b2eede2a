// A socket table that counts every call the library makes of the socket
// operations that can fail, and makes one chosen call of one of them meet
// one chosen fault: a failure with an error number, the peer closing, a
// time-out (the clock moved on by the wait's time, and the next look at
// the socket finding nothing), an interruption (the system calls under the native operation
// meet EINTR) or a short count. Every other call goes to the native
// operations unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/socket_api.h"

namespace halvik::testing {

// kConnect counts both the connect's start and each look at how it stands.
enum class SocketOp { kCreate, kResolve, kConnect, kSend, kWait, kCount, kReceive };
// kWouldBlock: the platform takes nothing now, as a full send buffer would.
enum class Fault { kNone, kFailure, kPeerClosed, kTimeout, kInterrupted, kShortCount, kWouldBlock };

const char* NameOf(SocketOp op);
const char* NameOf(Fault fault);

// The faults an operation can meet, in a fixed order.
std::vector<Fault> FaultsOf(SocketOp op);
// The error number a failure of op reports (its last_error).
int InjectedError(SocketOp op, Fault fault);

// Installs itself for its life (one at a time) and restores the native
// table after.
class SocketFaultTable {
public:
    SocketFaultTable();
    ~SocketFaultTable();
    SocketFaultTable(const SocketFaultTable&) = delete;
    SocketFaultTable& operator=(const SocketFaultTable&) = delete;

    // The call of `op` numbered `call` (from 1, counted for that operation
    // alone) meets `fault`; 0 plans nothing.
    void Plan(SocketOp op, std::uint64_t call, Fault fault);
    // The operation of every call so far, in order.
    const std::vector<SocketOp>& Trace() const;
    // Whether the planned fault has been met, and by which operation.
    bool Fired() const;
    SocketOp FiredOp() const;
    // For a fault met by a wait: what it waited for, and how long it was
    // to wait at most (platform::kNoTimeLimit: no limit).
    int FiredWaitEvents() const;
    std::int32_t FiredWaitMs() const;
    // Sockets created and not yet closed.
    int OpenSockets() const;
    // System calls interrupted under the operation that met kInterrupted.
    int Interruptions() const;
};

}  // namespace halvik::testing
