// What every subcommand shares: where the server is, the output mode,
// and the state of the library's one connection.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace halvik_cli {

using Json = nlohmann::ordered_json;

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitServer = 1;     // the server answered ERROR or WARNING
inline constexpr int kExitUsage = 2;      // bad arguments
inline constexpr int kExitTransport = 3;  // no connection, time-out, socket failure
inline constexpr int kExitData = 4;       // a reply the library could not read

struct Context {
  std::string host = "127.0.0.1";
  int port = 6340;
  int timeout = 5;
  bool json = false;
  bool connected = false;
};

// Connects unless connected; on failure reports it and returns the exit code.
int EnsureConnected(Context& ctx);

// Reports a failed library call on stderr (and as JSON on stdout with
// --json) and returns the exit code for it. Drops a connection that can
// no longer be trusted, so the next command connects afresh.
int Fail(Context& ctx, const std::string& what, std::int32_t code);

// The library's message for a result code.
std::string ResultMessage(std::int32_t code);
// The server's ERROR or WARNING text of the last reply ("" if none).
std::string ServerText(std::int32_t code);

void PrintJson(const Json& value);

}  // namespace halvik_cli
