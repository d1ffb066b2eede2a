// Reporting failures: on stderr, and as JSON Lines on stdout with --json.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "context.h"

namespace halvik_cli {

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

// Reports the session's last failed call on stderr (and as JSON on stdout
// with --json) and returns the exit code for it. Drops a connection that
// can no longer be trusted (a reply may still be on its way), so the next
// command connects afresh, and says so. kCallCancelled is reported as
// Cancelled does.
int Fail(Context& ctx, const Doing& doing, std::int32_t code);

// Reports that Ctrl-C stopped the command ("cancelled; connection closed"
// when the exchange it stopped took the connection with it).
int Cancelled(Context& ctx, const std::string& command);

// Reports the failed connect of the session for `command`.
int FailConnect(Context& ctx, const std::string& command, std::int32_t code);

// Reports a problem of the tool's own (a file not written, ...) with the exit code.
int Problem(Context& ctx, const std::string& command, const std::string& text, int exit_code);

// The library's message for a result code.
std::string ResultMessage(std::int32_t code);

// One compact object a line (JSON Lines), so that repeated runs and
// streams stay readable line by line.
void PrintJson(const Json& value);

// Ends a progress line and flushes stdout, so that a message starts a line
// of its own.
void ClearLine();

}  // namespace halvik_cli
