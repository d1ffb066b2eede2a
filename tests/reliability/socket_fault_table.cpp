#include "socket_fault_table.h"

#include <utility>

#include "interrupted_syscalls.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace halvik::testing {
namespace {

using platform::ConnectResult;
using platform::NativeSocketOps;
using platform::SocketHandle;
using platform::WaitResult;

#if defined(_WIN32)
// The same names are defined for both platforms, so that InjectedError needs no conditional code.
constexpr int kNoSockets = WSAEMFILE, kUnreachable = WSAEHOSTUNREACH, kTimedOut = WSAETIMEDOUT, kReset = WSAECONNRESET,
              kShutDown = WSAESHUTDOWN, kInvalid = WSAEINVAL;
#else
constexpr int kNoSockets = EMFILE, kUnreachable = EHOSTUNREACH, kTimedOut = ETIMEDOUT, kReset = ECONNRESET,
              kShutDown = EPIPE, kInvalid = EINVAL;
#endif

struct State {
    SocketOp planned_op = SocketOp::kCreate;
    std::uint64_t planned_call = 0;
    Fault planned = Fault::kNone;
    std::uint64_t calls[7] = {};  // of each operation
    bool fired = false;
    SocketOp fired_op = SocketOp::kCreate;
    int open = 0;
    int error = 0;  // what last_error gives
    int interruptions = 0;
    int wait_events = 0;
    std::int32_t wait_ms = 0;
    // How far the planned time-out has moved the clock on, and whether the
    // look after it is still to find the peer silent.
    std::int64_t clock_ahead_us = 0;
    bool silent = false;
    std::vector<SocketOp> trace;
};
State g_state;

// Counts the call and answers the fault it is to meet.
Fault Next(SocketOp op) {
    // Traced whether or not a fault is due, so the trace also shows what was called after the
    // fault.
    g_state.trace.push_back(op);
    const std::uint64_t call = ++g_state.calls[static_cast<int>(op)];
    // A plan fires once. With Plan(kSend, 2, kFailure) the first send runs normally, the second
    // fails and the third runs normally again.
    if (g_state.fired || op != g_state.planned_op || call != g_state.planned_call) return Fault::kNone;
    g_state.fired = true;
    g_state.fired_op = op;
    return g_state.planned;
}

// A failure made here, with the error number it reports.
template <typename Result>
Result Failed(SocketOp op, Fault fault, Result result) {
    g_state.error = InjectedError(op, fault);
    return result;
}

// Runs the native operation, interrupted underneath when so planned, and
// keeps the error number it left.
template <typename Run>
auto Native(Fault fault, Run run) {
    // Armed only around the native call, so that the interruption falls inside it. The error
    // number is read straight afterwards, before Disarm could change it, and the count of
    // interruptions is taken before Disarm as well.
    if (fault == Fault::kInterrupted) interrupts::Arm();
    const auto result = run(NativeSocketOps());
    g_state.error = NativeSocketOps().last_error();
    if (fault == Fault::kInterrupted) g_state.interruptions = interrupts::Delivered();
    interrupts::Disarm();
    return result;
}

SocketHandle Create(int family) {
    const Fault fault = Next(SocketOp::kCreate);
    if (fault == Fault::kFailure) return Failed(SocketOp::kCreate, fault, platform::kNoSocket);
    const SocketHandle socket = Native(fault, [&](const platform::SocketOps& ops) { return ops.create(family); });
    // Only sockets that really came into being are counted; Close takes them off again.
    if (socket != platform::kNoSocket) ++g_state.open;
    return socket;
}

int Resolve(const char* host, platform::Lookup lookup, platform::Address* addresses, int capacity) {
    const Fault fault = Next(SocketOp::kResolve);
    // Failure here means no addresses found, hence a count of 0.
    if (fault == Fault::kFailure) return Failed(SocketOp::kResolve, fault, 0);
    return Native(fault,
                  [&](const platform::SocketOps& ops) { return ops.resolve(host, lookup, addresses, capacity); });
}

ConnectResult Connect(SocketHandle socket, const platform::Address& address, std::uint16_t port) {
    const Fault fault = Next(SocketOp::kConnect);
    if (fault == Fault::kFailure) return Failed(SocketOp::kConnect, fault, ConnectResult::kFailed);
    return Native(fault, [&](const platform::SocketOps& ops) { return ops.connect(socket, address, port); });
}

// The first look after a planned time-out, which found nothing yet.
bool Silent() { return std::exchange(g_state.silent, false); }

ConnectResult ConnectState(SocketHandle socket) {
    const Fault fault = Next(SocketOp::kConnect);
    if (Silent()) return ConnectResult::kInProgress;
    if (fault == Fault::kFailure) return Failed(SocketOp::kConnect, fault, ConnectResult::kFailed);
    return Native(fault, [&](const platform::SocketOps& ops) { return ops.connect_state(socket); });
}

std::int32_t Send(SocketHandle socket, const char* data, std::int32_t length) {
    const Fault fault = Next(SocketOp::kSend);
    if (fault == Fault::kFailure || fault == Fault::kPeerClosed) return Failed(SocketOp::kSend, fault, -1);
    // Not an error, so the saved error number is left as it was.
    if (fault == Fault::kWouldBlock) return platform::kWouldBlock;
    // One byte is really sent, so of 10 bytes the caller still has 9 to send. A length of 1 or
    // less cannot be cut and goes through whole.
    const std::int32_t taken = fault == Fault::kShortCount && length > 1 ? 1 : length;
    return Native(fault, [&](const platform::SocketOps& ops) { return ops.send(socket, data, taken); });
}

WaitResult Wait(SocketHandle socket, int events, std::int32_t milliseconds, platform::WaitStyle style) {
    const Fault fault = Next(SocketOp::kWait);
    if (fault != Fault::kNone) {
        g_state.wait_events = events;
        g_state.wait_ms = milliseconds;
    }
    if (fault == Fault::kFailure) return Failed(SocketOp::kWait, fault, WaitResult::kFailed);
    if (fault == Fault::kTimeout) {
        // As a wait that ran all the way with nothing coming: its time has
        // passed, and the library's next look finds nothing yet.
        if (milliseconds > 0) {
            g_state.clock_ahead_us += std::int64_t{milliseconds} * 1000;
            g_state.silent = true;
        }
        return Failed(SocketOp::kWait, fault, WaitResult::kTimeout);
    }
    return Native(fault, [&](const platform::SocketOps& ops) { return ops.wait(socket, events, milliseconds, style); });
}

std::int32_t BytesWaiting(SocketHandle socket) {
    const Fault fault = Next(SocketOp::kCount);
    if (Silent()) return 0;
    if (fault == Fault::kFailure) return Failed(SocketOp::kCount, fault, -1);
    if (fault == Fault::kPeerClosed) return Failed(SocketOp::kCount, fault, 0);
    const std::int32_t waiting =
        Native(fault, [&](const platform::SocketOps& ops) { return ops.bytes_waiting(socket); });
    // Fewer than are waiting: the rest is counted on the next round.
    return fault == Fault::kShortCount && waiting > 1 ? 1 : waiting;
}

std::int32_t Receive(SocketHandle socket, char* data, std::int32_t length) {
    const Fault fault = Next(SocketOp::kReceive);
    if (fault == Fault::kFailure) return Failed(SocketOp::kReceive, fault, -1);
    if (fault == Fault::kPeerClosed) return Failed(SocketOp::kReceive, fault, 0);
    // Asks the native operation for a single byte, so the rest stays in the socket for the next
    // receive.
    const std::int32_t asked = fault == Fault::kShortCount && length > 1 ? 1 : length;
    return Native(fault, [&](const platform::SocketOps& ops) { return ops.receive(socket, data, asked); });
}

// Takes no fault and is not traced. It also leaves the saved error number alone, so the cause of a
// failure survives the closing that follows it.
void Close(SocketHandle socket) {
    --g_state.open;
    NativeSocketOps().close(socket);
}

// Gives the saved number and not the native one, since an injected failure never reached the
// system.
int LastError() { return g_state.error; }

bool StartService() { return NativeSocketOps().start_service(); }
void StopService() { NativeSocketOps().stop_service(); }

std::int64_t NowMicroseconds() { return NativeSocketOps().now_us() + g_state.clock_ahead_us; }

// Filled by position, so the order must follow the members of platform::SocketOps.
constexpr platform::SocketOps kFaultOps = {
    StartService, StopService,  Create,  Resolve, Connect,   ConnectState,    Send,
    Wait,         BytesWaiting, Receive, Close,   LastError, NowMicroseconds,
};

}  // namespace

// The names stand in the order of the enumeration's values, and the same holds for the faults
// below.
const char* NameOf(SocketOp op) {
    static const char* const kNames[] = {"create", "resolve", "connect", "send", "wait", "count", "receive"};
    return kNames[static_cast<int>(op)];
}

const char* NameOf(Fault fault) {
    static const char* const kNames[] = {"none",  "failure",     "peer closed", "time-out",
                                         "EINTR", "short count", "would block"};
    return kNames[static_cast<int>(fault)];
}

// Lists the faults that the matching operation above acts on. One outside the list, such as
// kTimeout for a send, would count as fired and yet change nothing.
std::vector<Fault> FaultsOf(SocketOp op) {
    std::vector<Fault> faults;
    // One at a time: GCC 12 takes a range insert here for an overflow.
    const auto add = [&](std::initializer_list<Fault> some) {
        for (const Fault fault : some) faults.push_back(fault);
    };
    switch (op) {
        case SocketOp::kCreate:
            add({Fault::kFailure, Fault::kInterrupted});
            break;
        case SocketOp::kResolve:
            add({Fault::kFailure});
            break;
        case SocketOp::kConnect:
            add({Fault::kFailure, Fault::kInterrupted});
            break;
        case SocketOp::kSend:
            add({Fault::kFailure, Fault::kPeerClosed, Fault::kShortCount, Fault::kWouldBlock, Fault::kInterrupted});
            break;
        case SocketOp::kWait:
            add({Fault::kFailure, Fault::kTimeout, Fault::kInterrupted});
            break;
        case SocketOp::kCount:
            add({Fault::kFailure, Fault::kPeerClosed, Fault::kShortCount});
            break;
        case SocketOp::kReceive:
            add({Fault::kFailure, Fault::kPeerClosed, Fault::kShortCount, Fault::kInterrupted});
            break;
    }
    // Interruptions are left out where they cannot be produced, so no caller plans one in vain.
    if (!interrupts::Available()) std::erase(faults, Fault::kInterrupted);
    return faults;
}

int InjectedError(SocketOp op, Fault fault) {
    if (fault == Fault::kTimeout) return 0;
    // Only real failures carry a number. A peer that closed is an orderly end when receiving or
    // counting, but an error when sending.
    if (fault != Fault::kFailure && !(op == SocketOp::kSend && fault == Fault::kPeerClosed)) return 0;
    switch (op) {
        case SocketOp::kCreate:
            return kNoSockets;
        case SocketOp::kResolve:
            // Zero even for a failure, which Resolve shows by its empty result.
            return 0;
        case SocketOp::kConnect:
            return kUnreachable;
        case SocketOp::kSend:
            return fault == Fault::kPeerClosed ? kShutDown : kReset;
        case SocketOp::kReceive:
            return kReset;
        // Reached by the wait and the count of waiting bytes.
        default:
            return kInvalid;
    }
}

// The state is cleared before the operations go in, so that nothing from an earlier table is
// counted.
SocketFaultTable::SocketFaultTable() {
    g_state = State{};
    platform::SetSocketOps(&kFaultOps);
}

SocketFaultTable::~SocketFaultTable() { platform::SetSocketOps(nullptr); }

// Leaves counts and trace as they are: the call number runs from the table's construction, not
// from here. Once a fault has fired, a new plan has no effect on this table.
void SocketFaultTable::Plan(SocketOp op, std::uint64_t call, Fault fault) {
    g_state.planned_op = op;
    g_state.planned_call = call;
    g_state.planned = fault;
}

// Refers to the live list, which grows with further calls and is emptied by the next table.
const std::vector<SocketOp>& SocketFaultTable::Trace() const { return g_state.trace; }
bool SocketFaultTable::Fired() const { return g_state.fired; }
// Means something only once Fired is true; until then it gives the default, kCreate.
SocketOp SocketFaultTable::FiredOp() const { return g_state.fired_op; }
int SocketFaultTable::FiredWaitEvents() const { return g_state.wait_events; }
std::int32_t SocketFaultTable::FiredWaitMs() const { return g_state.wait_ms; }
// Created minus closed, so 0 once each socket made through the table has been closed.
int SocketFaultTable::OpenSockets() const { return g_state.open; }
int SocketFaultTable::Interruptions() const { return g_state.interruptions; }

}  // namespace halvik::testing
