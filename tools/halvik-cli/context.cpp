/*
 * Tells the user how a command ended and manages the connection that commands run on. Fail gathers
 * what the session and library know of a failed call, prints one line on stderr and, in JSON mode,
 * an error object on stdout, then returns the exit code. Cancelled and Problem follow the same
 * order for endings that have no library code. Fail also drops a connection whose replies can no
 * longer be matched to requests, so that the next EnsureConnected makes a new one.
 */
#include "context.h"

#include <cstdio>
#include <iostream>

#include "failure_text.h"
#include "progress.h"
#include "text_copy.h"

namespace halvik_cli {
namespace {

// Meant for failures only: RC_OK has no case and would come out as kExitData, like
// RC_CHECKSUM_MISMATCH and the other codes about an unreadable reply.
int ExitCodeFor(std::int32_t code) {
  switch (code) {
    case RC_SERVER_ERROR:
    case RC_SERVER_WARNING: return kExitServer;
    case RC_TIMEOUT:
    case RC_NOT_CONNECTED:
    case RC_SOCKET_ERROR:
    case RC_RESPONSE_TOO_LARGE: return kExitTransport;
    case RC_BAD_PARAMETER:
    case RC_ILLEGAL_CHARACTER: return kExitUsage;
    default: return kExitData;
  }
}

// After these the stream may hold a late or unread reply, or be gone.
bool ConnectionSpoilt(std::int32_t code) {
  return code == RC_TIMEOUT || code == RC_NOT_CONNECTED || code == RC_SOCKET_ERROR || code == RC_RESPONSE_TOO_LARGE;
}

struct LastFailure {
  std::int32_t osError = 0;
  std::string cause;
};

LastFailure ReadLastError(halvik_session* session) {
  LastFailure last;
  char text[512];
  std::int32_t length = 0;
  halvik_Session_LastError(session, &last.osError, text, static_cast<std::int32_t>(sizeof text - 1), &length);
  // A negative length is taken to mean that the text filled the buffer, so all 511 bytes offered
  // are kept.
  last.cause.assign(text, static_cast<std::size_t>(length < 0 ? sizeof text - 1 : length));
  return last;
}

// The server's whole ERROR or WARNING text of the last reply ("" if none).
std::string ServerText(halvik_session* session, std::int32_t code) {
  std::string text;
  // For any code but RC_SERVER_ERROR this picks the WARNING getter, but the test below keeps it
  // from being called unless the code is RC_SERVER_WARNING.
  const auto copy = code == RC_SERVER_ERROR ? halvik_Session_Get_ERROR_Msg : halvik_Session_Get_WARNING_Msg;
  if (code == RC_SERVER_ERROR || code == RC_SERVER_WARNING) {
    CopyBounded([session, copy](char* b, std::int32_t n, std::int32_t* l) { return copy(session, b, n, l); }, &text);
  }
  return text;
}

}  // namespace

std::string ResultMessage(std::int32_t code) {
  char text[256];
  std::int32_t length = 0;
  halvik_Get_FuncErrorMsg(code, text, static_cast<std::int32_t>(sizeof text - 1), &length);
  return std::string(text, static_cast<std::size_t>(length < 0 ? sizeof text - 1 : length));
}

void PrintJson(const Json& value) {
  // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD; the default
  // handler would throw and lose the whole output.
  std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

int Fail(Context& ctx, const std::string& what, std::int32_t code) {
  // LastError first: any later call on the session replaces it.
  const LastFailure last = ReadLastError(ctx.session);
  const std::string server = ServerText(ctx.session, code);
  const std::string message = ResultMessage(code);
  // Ending the progress line and flushing stdout first keeps the error line below output already
  // printed when both streams go to one terminal.
  EndProgressLine();
  std::fflush(stdout);
  std::fprintf(stderr, "halvik: %s\n", FailureLine(what, last.cause, code, message, ctx.Where()).c_str());
  if (ctx.json) {
    Json error = {{"command", what}, {"code", code}, {"message", message}};
    if (!last.cause.empty()) error["cause"] = last.cause;
    if (last.osError != 0) error["os_error"] = last.osError;
    if (!server.empty()) error["server"] = server;
    PrintJson(Json{{"error", error}});
  }
  // Last, because the texts above are read from the session's latest call. A server ERROR or
  // WARNING keeps the connection open.
  if (ConnectionSpoilt(code)) Disconnect(ctx);
  return ExitCodeFor(code);
}

int Cancelled(Context& ctx, const std::string& what) {
  EndProgressLine();
  std::fflush(stdout);
  std::fprintf(stderr, "halvik: %s: cancelled\n", what.c_str());
  if (ctx.json) PrintJson(Json{{"error", {{"command", what}, {"cancelled", true}}}});
  return kExitCancelled;
}

int Problem(Context& ctx, const std::string& what, const std::string& text, int exitCode) {
  EndProgressLine();
  std::fflush(stdout);
  std::fprintf(stderr, "halvik: %s: %s\n", what.c_str(), text.c_str());
  if (ctx.json) PrintJson(Json{{"error", {{"command", what}, {"message", text}}}});
  return exitCode;
}

namespace {

std::int32_t Connect(Context& ctx) {
  halvik_Session_SetTimeoutMs(ctx.session, ctx.timeoutMs);
  const std::int32_t rc = halvik_Session_Connect(ctx.session, ctx.address.host.c_str(), ctx.address.port);
  ctx.connected = rc == RC_OK;
  return rc;
}

}  // namespace

bool ConnectQuietly(Context& ctx) { return ctx.connected || Connect(ctx) == RC_OK; }

int EnsureConnected(Context& ctx) {
  if (ctx.connected) return kExitOk;
  const std::int32_t rc = Connect(ctx);
  return rc == RC_OK ? kExitOk : Fail(ctx, "cannot connect to " + ctx.Where(), rc);
}

void Disconnect(Context& ctx) {
  halvik_Session_Disconnect(ctx.session);
  ctx.connected = false;
}

}  // namespace halvik_cli
