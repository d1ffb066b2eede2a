// The subcommands. Each returns the process exit code and prints its own
// result (human text, or JSON with --json).
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "context.h"

namespace halvik_cli {

int RunStatus(Context& ctx);
int RunReset(Context& ctx);
int RunExit(Context& ctx);
int RunDo(Context& ctx, const std::string& text);
int RunOpen(Context& ctx, const std::string& file);
int RunScript(Context& ctx, const std::string& action, const std::string& file);

int RunDevices(Context& ctx);
int RunLogs(Context& ctx, const std::string& argument, bool contents);

struct EventOptions {
  std::string device;
  std::string from = "first";
  int count = 0;  // 0: all
};
int RunEvents(Context& ctx, const EventOptions& options);

struct WaveOptions {
  std::string device;
  int waveform = 0;
  std::string csv;
  std::string plot;
};
int RunWaveform(Context& ctx, const WaveOptions& options);

int RunRaw(Context& ctx, const std::string& command);
int RunLatency(Context& ctx, int count);

int RunShell(Context& ctx);

// Registers every subcommand on app; parsing one sets *action to run it.
// In the shell, `shell` itself is left out.
void AddCommands(CLI::App& app, Context& ctx, std::function<int()>* action, bool inShell);

}  // namespace halvik_cli
