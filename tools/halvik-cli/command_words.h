// What the command line's words are, checked against the subcommands and
// options registered on an app, for messages, completion and help.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace halvik_cli {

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
    bool unknown_command = false;  // else a missing or unknown step
    std::string text;
};
CommandWordProblem CheckCommandWord(const CLI::App& app, const std::vector<std::string>& args, int at);

// Looks at the words that look like options before the full parse:
// before the command they must be app's, after it the command's (or
// app's). Returns "" or the error ("unknown option --timeuot (did you
// mean --timeout?)", "waveform: unknown option --polt (did you mean
// --plot?)"); *command_at is the command word's index, or -1.
std::string CheckOptionWords(const CLI::App& app, const std::vector<std::string>& args, int* command_at);

// The long option names a command takes, with those of top, for completion.
std::vector<std::string> OptionNames(const CLI::App& command, const CLI::App& top);

}  // namespace halvik_cli
