#include "platform/socket_api.h"

namespace halvik::platform {
namespace {
const SocketOps* g_ops = nullptr;
}

const SocketOps& Sockets() { return g_ops != nullptr ? *g_ops : NativeSocketOps(); }

void SetSocketOps(const SocketOps* ops) { g_ops = ops; }

}  // namespace halvik::platform
