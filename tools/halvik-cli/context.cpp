#include "context.h"

#include <cstdio>
#include <iostream>

#include "halvik.h"
#include "text_copy.h"

namespace halvik_cli {
namespace {

int ExitCodeFor(std::int32_t code) {
  switch (code) {
    case RC_SERVER_ERROR:
    case RC_SERVER_WARNING: return kExitServer;
    case RC_TIMEOUT:
    case RC_NOT_CONNECTED:
    case RC_SOCKET_ERROR:
    case RC_RESPONSE_TOO_LARGE: return kExitTransport;
    case RC_BAD_PARAMETER: return kExitUsage;
    default: return kExitData;
  }
}

// After these the stream may hold a late or unread reply, or be gone.
bool ConnectionSpoilt(std::int32_t code) {
  return code == RC_TIMEOUT || code == RC_NOT_CONNECTED || code == RC_SOCKET_ERROR || code == RC_RESPONSE_TOO_LARGE;
}

}  // namespace

std::string ResultMessage(std::int32_t code) {
  char text[256];
  std::int32_t length = 0;
  halvik_Get_FuncErrorMsg(code, text, static_cast<std::int32_t>(sizeof text - 1), &length);
  return std::string(text, static_cast<std::size_t>(length < 0 ? sizeof text - 1 : length));
}

std::string ServerText(std::int32_t code) {
  std::string text;
  if (code == RC_SERVER_ERROR) CopyBounded(halvik_Get_ERROR_Msg, &text);
  if (code == RC_SERVER_WARNING) CopyBounded(halvik_Get_WARNING_Msg, &text);
  return text;
}

void PrintJson(const Json& value) {
  std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

int Fail(Context& ctx, const std::string& what, std::int32_t code) {
  const std::string message = ResultMessage(code);
  const std::string server = ServerText(code);
  std::fprintf(stderr, "halvik: %s: %s (code %d)\n", what.c_str(), message.c_str(), code);
  if (!server.empty()) {
    std::fprintf(stderr, "halvik: server %s: %s\n", code == RC_SERVER_ERROR ? "error" : "warning", server.c_str());
  }
  if (ctx.json) {
    Json error = {{"command", what}, {"code", code}, {"message", message}};
    if (!server.empty()) error["server"] = server;
    PrintJson(Json{{"error", error}});
  }
  if (ConnectionSpoilt(code)) {
    halvik_Disconnect();
    ctx.connected = false;
  }
  return ExitCodeFor(code);
}

int EnsureConnected(Context& ctx) {
  if (ctx.connected) return kExitOk;
  halvik_Set_Timeout(ctx.timeout);
  const std::int32_t rc = halvik_Connect(ctx.host.c_str(), ctx.port);
  if (rc != RC_OK) return Fail(ctx, "connect to " + ctx.host + ":" + std::to_string(ctx.port), rc);
  ctx.connected = true;
  return kExitOk;
}

}  // namespace halvik_cli
