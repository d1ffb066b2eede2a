#include <atomic>

#include "platform/socket_api.h"

namespace halvik::platform {
namespace {
// Read by every session's thread; replaced only while none is in a call.
std::atomic<const SocketOps*> g_ops{nullptr};
}  // namespace

const SocketOps& Sockets() {
    const SocketOps* ops = g_ops.load(std::memory_order_acquire);
    return ops != nullptr ? *ops : NativeSocketOps();
}

void SetSocketOps(const SocketOps* ops) { g_ops.store(ops, std::memory_order_release); }

}  // namespace halvik::platform
