// status, reset, exit, do, open, script.
#include <cstdio>

#include "commands.h"
#include "halvik.h"

namespace halvik_cli {
namespace {

const char* StateName(std::int32_t state) {
  static const char* const kNames[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
  return state >= 0 && state <= 4 ? kNames[state] : "UNKNOWN";
}

// Runs one argument-free or text command and reports "ok".
int Simple(Context& ctx, const std::string& what, const std::function<std::int32_t()>& call) {
  if (int rc = EnsureConnected(ctx)) return rc;
  const std::int32_t rc = call();
  if (rc != RC_OK) return Fail(ctx, what, rc);
  if (ctx.json) {
    PrintJson(Json{{"command", what}, {"ok", true}});
  } else {
    std::printf("%s: ok\n", what.c_str());
  }
  return kExitOk;
}

}  // namespace

int RunStatus(Context& ctx) {
  if (int rc = EnsureConnected(ctx)) return rc;
  std::int32_t script = -1;
  std::int32_t run = -1;
  const std::int32_t rc = halvik_GET_STATUS(&script, &run);
  if (rc != RC_OK) return Fail(ctx, "status", rc);
  if (ctx.json) {
    PrintJson(Json{{"script", StateName(script)}, {"do", StateName(run)}});
  } else {
    std::printf("script: %s\ndo:     %s\n", StateName(script), StateName(run));
  }
  return kExitOk;
}

int RunReset(Context& ctx) { return Simple(ctx, "reset", [] { return halvik_RESET(); }); }

int RunExit(Context& ctx) {
  const int rc = Simple(ctx, "exit", [] { return halvik_EXIT(); });
  // The server application is on its way out; do not reuse the connection.
  if (rc == kExitOk) {
    halvik_Disconnect();
    ctx.connected = false;
  }
  return rc;
}

int RunDo(Context& ctx, const std::string& text) {
  return Simple(ctx, "do", [&text] { return halvik_DO(text.c_str()); });
}

int RunOpen(Context& ctx, const std::string& file) {
  return Simple(ctx, "open", [&file] { return halvik_FILE_OPEN(file.c_str()); });
}

int RunScript(Context& ctx, const std::string& action, const std::string& file) {
  if (action == "source") {
    return Simple(ctx, "script source", [&file] { return halvik_SCRIPT_SOURCE(file.c_str()); });
  }
  const std::int32_t code = action == "run" ? SA_RUN : action == "pause" ? SA_PAUSE : action == "resume" ? SA_RESUME
                                                                                                       : SA_END;
  return Simple(ctx, "script " + action, [code] { return halvik_SCRIPT_Ctrl(code); });
}

}  // namespace halvik_cli
