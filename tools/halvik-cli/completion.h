// What Tab offers in the shell.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvik_cli {

struct CompletionSource {
    std::vector<std::string> commands;  // the first word, and after "help"
    // Each command's options, with the options any line may give.
    std::map<std::string, std::vector<std::string>> options;
    // The commands whose first argument is a device: "events", "waveform".
    std::vector<std::string> device_commands;
    // The server's device identifiers, asked for when needed.
    std::function<std::vector<std::string>()> device_ids;
    // Where a local file goes: the arguments of these commands ("snapshot")
    // and the values of these options ("--csv").
    std::vector<std::string> file_commands;
    std::vector<std::string> file_options;
};

// The words offered for the word that starts at `start` in `line`: the
// commands as the first word and after "help", the steps after "script",
// a command's options for a word that begins with '-', and the server's
// device identifiers where a device goes. Where a local file goes
// *handled is false and file names are offered instead; elsewhere nothing.
std::vector<std::string> CompletionsFor(const std::string& line, std::size_t start, const CompletionSource& source,
                                        bool* handled);

}  // namespace halvik_cli
