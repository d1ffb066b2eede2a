/*
 * Decides which words Tab offers for a half-typed shell line. CompletionsFor splits the text
 * before the word being completed, drops leading options, then tries its cases in order and
 * returns at the first that fits. The server is asked for device identifiers only when that case
 * is reached.
 */
#include "completion.h"

#include <algorithm>

#include "shell_words.h"

namespace halvik_cli {
namespace {

bool Has(const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// How many of the command's words are its arguments, not options or
// option values (a value follows an option given without '=').
std::size_t Arguments(const std::vector<std::string>& words) {
    std::size_t arguments = 0;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].size() > 1 && words[i][0] == '-') continue;
        // In "events --count 5 a" the 5 belongs to --count, so only a is counted. --json is exempt
        // since it takes no value.
        const bool valueOfOption = words[i - 1].size() > 1 && words[i - 1][0] == '-' && words[i - 1] != "--json" &&
                                   words[i - 1].find('=') == std::string::npos;
        if (!valueOfOption) ++arguments;
    }
    return arguments;
}

// The line without the options a line may begin with (--json, -r N, -i S).
std::vector<std::string> FromCommand(const std::vector<std::string>& words) {
    std::size_t i = 0;
    while (i < words.size() && words[i].size() > 1 && words[i][0] == '-') {
        const std::string& w = words[i];
        // "-r 3 status" skips two words; "--repeat=3" carries its value and skips one.
        i += w == "-r" || w == "-i" || w == "--repeat" || w == "--repeat-interval" ? 2 : 1;
    }
    // A line ending in "-r" moves i past the last word, so it is capped before it becomes an
    // iterator.
    return std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())),
                                    words.end());
}

}  // namespace

std::vector<std::string> CompletionsFor(const std::string& line, std::size_t start, const CompletionSource& source,
                                        bool* handled) {
    std::string error;
    const std::size_t cut = std::min(start, line.size());
    const std::vector<std::string> before = FromCommand(SplitShellWords(line.substr(0, cut), &error));
    const bool optionWord = cut < line.size() && line[cut] == '-';
    *handled = true;
    if (before.empty()) return source.commands;
    const std::string& command = before[0];
    if (before.size() == 1 && command == "help") {
        std::vector<std::string> topics;
        for (const std::string& c : source.commands) {
            if (c != "help" && c != "exit" && c != "quit") topics.push_back(c);
        }
        return topics;
    }
    if (before.size() == 1 && command == "script") return {"run", "pause", "resume", "end", "source"};
    if (optionWord) {
        const auto it = source.options.find(command);
        if (it != source.options.end()) return it->second;
    }
    // Once a device has been typed the count is 1 and the server is not asked again. An unset
    // device_ids is passed over, as calling it would throw.
    if (Has(source.device_commands, command) && Arguments(before) == 0 && source.device_ids) return source.device_ids();
    *handled = !Has(source.file_commands, command) && !Has(source.file_options, before.back());
    // After "waveform a 3 --csv " *handled is false if --csv is among file_options, and file names
    // follow.
    return {};
}

}  // namespace halvik_cli
