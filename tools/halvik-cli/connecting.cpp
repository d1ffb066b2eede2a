// The session's connection as the commands need it: made when missing,
// made again when the server dropped it while idle.
#include "connecting.h"

#include <cstdio>

#include "call_driver.h"
#include "commands.h"
#include "idle_check.h"
#include "reporting.h"

namespace halvik_cli {
namespace {

std::int32_t Connect(Context& ctx) {
    halvik_Session_SetTimeoutMs(ctx.session, ctx.timeout_ms);
    const char* host = ctx.address.host.c_str();
    const std::int32_t port = ctx.address.port;
    return DriveCall(ctx.session, [&] { return halvik_Session_Connect(ctx.session, host, port); });
}

// What became of a connection while no command used it; "" when it can
// take the next command.
std::string IdleLoss(const Context& ctx) {
    if (!ctx.Connected()) return {};
    return IdleConnectionProblem(static_cast<int>(halvik_Session_Socket(ctx.session)));
}

}  // namespace

bool ConnectQuietly(Context& ctx) { return ctx.Connected() || Connect(ctx) == RC_OK; }

int EnsureConnected(Context& ctx, const std::string& command) {
    const std::string lost = IdleLoss(ctx);
    if (ctx.Connected() && lost.empty()) return kExitOk;
    Disconnect(ctx);
    const std::int32_t rc = Connect(ctx);
    if (!lost.empty()) {
        ClearLine();
        std::fprintf(stderr, "halvik: %s while idle%s\n", lost.c_str(), rc == RC_OK ? " (reconnected)" : "");
    }
    return rc == RC_OK ? kExitOk : FailConnect(ctx, command, rc);
}

void Disconnect(Context& ctx) { halvik_Session_Disconnect(ctx.session); }

std::function<int()> UnderDeadline(Context& ctx, std::function<int()> action) {
    return [&ctx, action = std::move(action)] {
        StartDeadline(ctx.deadline_ms);
        const int rc = action();
        EndDeadline();
        return rc;
    };
}

}  // namespace halvik_cli
