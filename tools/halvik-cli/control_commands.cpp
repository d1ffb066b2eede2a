// status, reset, server-exit, do, open, script.
#include <cstdio>

#include "call_driver.h"
#include "commands.h"
#include "confirm.h"
#include "records.h"
#include "server_reads.h"

namespace halvik_cli {
namespace {

// Runs one argument-free or text command and reports "ok".
int Simple(Context& ctx, const std::string& what, const std::function<std::int32_t()>& call) {
    // The inner rc is an exit code, and kExitOk is 0, so the branch is taken only on failure.
    // EnsureConnected has reported that failure by then. The rc below is a library code and still
    // needs Fail.
    if (int rc = EnsureConnected(ctx, what)) return rc;
    const std::int32_t rc = DriveCall(ctx.session, call);
    if (rc != RC_OK) return Fail(ctx, what, rc);
    if (ctx.json) {
        PrintJson(Json{{"command", what}, {"ok", true}});
    } else {
        std::printf("%s: ok\n", what.c_str());
    }
    return kExitOk;
}

}  // namespace

// Gives the same record in two forms: one JSON object with the lines as an array, or two labelled
// states followed by the lines as they came.
int RunStatus(Context& ctx) {
    if (int rc = EnsureConnected(ctx, "status")) return rc;
    StatusRecord status;
    const std::int32_t rc = ReadStatus(ctx.session, &status);
    if (rc != RC_OK) return Fail(ctx, "status", rc);
    if (ctx.json) {
        PrintJson(
            Json{{"script", StateName(status.script)}, {"do", StateName(status.do_state)}, {"lines", status.lines}});
        return kExitOk;
    }
    std::printf("script: %s\ndo:     %s\n", StateName(status.script), StateName(status.do_state));
    for (const std::string& line : status.lines) std::printf("%s\n", line.c_str());
    return kExitOk;
}

int RunReset(Context& ctx) {
    return Simple(ctx, "reset", [&ctx] { return halvik_Session_RESET(ctx.session); });
}

// The question is put only when the caller has not confirmed and a terminal is there; with no
// terminal the request goes out unasked. Answering no counts as success, so it returns kExitOk.
int RunServerExit(Context& ctx, bool confirmed) {
    if (!confirmed && CanAsk() && !Confirm("Ask the server at " + ctx.Where() + " to exit?")) {
        std::fprintf(stderr, "halvik: server-exit: not sent\n");
        return kExitOk;
    }
    const int rc = Simple(ctx, "server-exit", [&ctx] { return halvik_Session_EXIT(ctx.session); });
    // The server application is on its way out; do not reuse the connection.
    if (rc == kExitOk) Disconnect(ctx);
    return rc;
}

int RunDo(Context& ctx, const std::string& text) {
    return Simple(ctx, "do", [&ctx, &text] { return halvik_Session_DO(ctx.session, text.c_str()); });
}

int RunOpen(Context& ctx, const std::string& file) {
    return Simple(ctx, "open", [&ctx, &file] { return halvik_Session_FILE_OPEN(ctx.session, file.c_str()); });
}

// Only "source" uses file; the other actions ignore it. Any word other than run, pause or resume
// selects SA_END, so action must be checked before it gets here.
int RunScript(Context& ctx, const std::string& action, const std::string& file) {
    if (action == "source") {
        return Simple(ctx, "script source",
                      [&ctx, &file] { return halvik_Session_SCRIPT_SOURCE(ctx.session, file.c_str()); });
    }
    const std::int32_t code = action == "run"      ? SA_RUN
                              : action == "pause"  ? SA_PAUSE
                              : action == "resume" ? SA_RESUME
                                                   : SA_END;
    return Simple(ctx, "script " + action, [&ctx, code] { return halvik_Session_SCRIPT_Ctrl(ctx.session, code); });
}

}  // namespace halvik_cli
