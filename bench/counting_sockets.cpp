#include "counting_sockets.h"

#include "platform/socket_api.h"

namespace bench {
namespace {

using halvik::platform::SocketHandle;
using halvik::platform::SocketOps;

std::uint64_t g_reads = 0;
SocketOps g_counting{};

// The library resizes its buffer once for every count of waiting bytes
// that is not zero, before it receives them.
std::int32_t CountedBytesWaiting(SocketHandle socket) {
    const std::int32_t waiting = halvik::platform::NativeSocketOps().bytes_waiting(socket);
    if (waiting > 0) ++g_reads;
    return waiting;
}

}  // namespace

void CountSocketReads(bool on) {
    if (!on) {
        halvik::platform::SetSocketOps(nullptr);
        return;
    }
    g_counting = halvik::platform::NativeSocketOps();
    g_counting.bytes_waiting = CountedBytesWaiting;
    halvik::platform::SetSocketOps(&g_counting);
}

std::uint64_t SocketReads() { return g_reads; }

}  // namespace bench
