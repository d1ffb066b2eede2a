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
// Asks first on a terminal unless `confirmed`.
int RunServerExit(Context& ctx, bool confirmed);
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
    std::int32_t waveform = 0;
    std::string csv;      // "-": standard output
    std::string plot;     // .svg, .png or .pdf
    bool scaled = false;  // also offset + scale x count
    std::string unit;     // of the scaled values; "" when not given
};
int RunWaveform(Context& ctx, const WaveOptions& options);

int RunRaw(Context& ctx, const std::string& command);

struct LatencyOptions {
    int count = 0;           // 0: until Ctrl-C
    double interval = 0.01;  // seconds between round trips; 0 floods
};
int RunLatency(Context& ctx, const LatencyOptions& options);

struct SnapshotOptions {
    std::string file;  // "-": standard output
    int probe = 99;    // also ask for waveforms 0 to probe that no event names
};
int RunSnapshot(Context& ctx, const SnapshotOptions& options);

int RunShell(Context& ctx);

// Registers every subcommand on app; parsing one sets *action to run it.
// In the shell, `shell` itself is left out.
void AddCommands(CLI::App& app, Context& ctx, std::function<int()>* action, bool inShell);

// The names of the subcommands, for completion and help.
std::vector<std::string> CommandNames(const CLI::App& app);
// "status, reset, ..." for messages.
std::string CommandList(const CLI::App& app);
// The subcommand of that name; nullptr when there is none.
const CLI::App* FindCommand(const CLI::App& app, const std::string& name);

// Checks the command word args[at] before the full parse, which would
// call an unknown one "not expected". "" when it names a command (and, for
// one with steps of its own such as script, the next word names a step).
struct CommandWordProblem {
    bool unknownCommand = false;  // else a missing or unknown step
    std::string text;
};
CommandWordProblem CheckCommandWord(const CLI::App& app, const std::vector<std::string>& args, int at);

// Looks at the words that look like options before the full parse:
// before the command they must be app's, after it the command's (or
// app's). Returns "" or the error ("unknown option --timeuot (did you
// mean --timeout?)", "waveform: unknown option --polt (did you mean
// --plot?)"); *commandAt is the command word's index, or -1.
std::string CheckOptionWords(const CLI::App& app, const std::vector<std::string>& args, int* commandAt);

// The long option names a command takes, with those of top, for completion.
std::vector<std::string> OptionNames(const CLI::App& command, const CLI::App& top);

}  // namespace halvik_cli
