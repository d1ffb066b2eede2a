// What every subcommand shares: where the server is, the output mode, and
// the session with its connection.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "address.h"
#include "halvik_session.h"

namespace halvik_cli {

using Json = nlohmann::ordered_json;

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitServer = 1;       // the server answered ERROR or WARNING
inline constexpr int kExitUsage = 2;        // bad arguments
inline constexpr int kExitTransport = 3;    // no connection, time-out, socket failure
inline constexpr int kExitData = 4;         // a reply the library could not read, a file not written
inline constexpr int kExitCancelled = 130;  // Ctrl-C stopped the command

struct Context {
    Address address;
    std::int32_t timeoutMs = HALVIK_SESSION_DEFAULT_TIMEOUT_MS;
    bool json = false;
    halvik_session* session = nullptr;  // owned by main

    std::string Where() const { return Endpoint(address); }
    // Between calls the session has a socket exactly while it is connected.
    bool Connected() const { return session != nullptr && halvik_Session_Socket(session) >= 0; }
};

// What was being done when a call failed: the command's name, and the step
// of it when it takes several ("block 3", "device A events").
struct Doing {
    // Implicit, so that a command of one step reads Fail(ctx, "status", rc).
    Doing(const char* name) : command(name) {}
    Doing(std::string name, std::string of = {}) : command(std::move(name)), step(std::move(of)) {}
    std::string command;
    std::string step;
    std::string Text() const { return step.empty() ? command : command + " " + step; }
};

// Connects unless connected; on failure reports it (for `command`) and
// returns the exit code. A connection that was lost while idle (the
// server closed it) is made again once, and a line says so.
int EnsureConnected(Context& ctx, const std::string& command);
// Connects without a word on failure; true when connected.
bool ConnectQuietly(Context& ctx);
void Disconnect(Context& ctx);

// Reports the session's last failed call on stderr (and as JSON on stdout
// with --json) and returns the exit code for it. Drops a connection that
// can no longer be trusted (a reply may still be on its way), so the next
// command connects afresh, and says so. kCallCancelled is reported as
// Cancelled does.
int Fail(Context& ctx, const Doing& doing, std::int32_t code);

// Reports that Ctrl-C stopped the command ("cancelled; connection closed"
// when the exchange it stopped took the connection with it).
int Cancelled(Context& ctx, const std::string& command);

// Reports a problem of the tool's own (a file not written, ...) with the exit code.
int Problem(Context& ctx, const std::string& command, const std::string& text, int exitCode);

// The library's message for a result code.
std::string ResultMessage(std::int32_t code);

// One compact object a line (JSON Lines), so that repeated runs and
// streams stay readable line by line.
void PrintJson(const Json& value);

}  // namespace halvik_cli
