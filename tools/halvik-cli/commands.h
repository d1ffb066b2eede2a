// The subcommands. Each returns the process exit code and prints its own
// result (human text, or JSON with --json).
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "connecting.h"
#include "reporting.h"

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
    std::string hdf5;     // a group /DEVICE/NUMBER in this HDF5 file
    std::string npy;      // the counts (or scaled values) as NPY, the rest in FILE.json
    bool overwrite = false;
};
int RunWaveform(Context& ctx, const WaveOptions& options);

int RunRaw(Context& ctx, const std::string& command);

struct LatencyOptions {
    int count = 0;           // 0: until Ctrl-C
    double interval = 0.01;  // seconds between round trips; 0 floods
};
int RunLatency(Context& ctx, const LatencyOptions& options);

struct SnapshotOptions {
    std::string file;  // the data file; "-": standard output; "" for none
    std::string hdf5;  // the same as one HDF5 file; "" for none
    int probe = 99;    // also ask for waveforms 0 to probe that no event names
    bool overwrite = false;
};
int RunSnapshot(Context& ctx, const SnapshotOptions& options);

int RunShell(Context& ctx);

// The action with the context's deadline over it: each run of it starts
// the clock, and the calls after it have none.
std::function<int()> UnderDeadline(Context& ctx, std::function<int()> action);

// Registers every subcommand on app; parsing one sets *action to run it.
// In the shell, `shell` itself is left out.
void AddCommands(CLI::App& app, Context& ctx, std::function<int()>* action, bool in_shell);

}  // namespace halvik_cli
