// -r N and -i SECONDS: how often to run a command and the pause between
// runs, the same on the command line and on a shell line.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace halvik_cli {

// -r -1: again and again until Ctrl-C.
inline constexpr int kUntilInterrupted = -1;

struct Repeat {
    int count = 1;
    double interval = 0.0;
};

// The options' texts as given; read by ReadRepeat once the parse is done,
// so that an error names the option and a readable range.
struct RepeatText {
    std::string count = "1";
    std::string interval = "0";
};

// Adds -r,--repeat and -i,--repeat-interval to app (given twice, the last
// one counts).
void AddRepeatOptions(CLI::App& app, RepeatText& text);

// "" and *repeat filled, or the error ("--repeat must be at least 1").
std::string ReadRepeat(const RepeatText& text, Repeat* repeat);

// Runs action count times (kUntilInterrupted: until Ctrl-C); stops early
// on Ctrl-C. The result is the last failure's exit code, or 0; an endless
// repeat does not count the run that Ctrl-C stopped. A connection the
// server closed between runs is made again by the next run.
int Repeated(const Repeat& repeat, const std::function<int()>& action);

// The number of the run under way, from 1 (1 outside repeats): "{n}" in an
// output file's name stands for it.
int CurrentRun();

}  // namespace halvik_cli
