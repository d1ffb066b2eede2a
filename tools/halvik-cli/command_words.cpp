// Checks of the command line's words against the registered subcommands
// and options, made before the full parse so that a mistake reads as what
// it is.
#include "command_words.h"

#include <algorithm>

#include "option_check.h"

namespace halvik_cli {

std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    return names;
}

std::string CommandList(const CLI::App& app) {
    std::string text;
    for (const std::string& name : CommandNames(app)) text += (text.empty() ? "" : ", ") + name;
    return text;
}

const CLI::App* FindCommand(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == name) return sub;
    }
    return nullptr;
}

namespace {

// The unknown command word, and what was likely meant by it.
CommandWordProblem UnknownCommand(const CLI::App& app, const std::vector<std::string>& args, int at) {
    const std::string& word = args[static_cast<std::size_t>(at)];
    // "--trace out.txt status": the flag takes no file but with "=".
    if (at > 0 && args[static_cast<std::size_t>(at) - 1] == "--trace") {
        return {false, "unknown command '" + word + "'; --trace writes to a file only as --trace=" + word};
    }
    const std::string nearest = NearestName(word, CommandNames(app));
    return {true, "unknown command '" + word + "'" + (nearest.empty() ? "" : " (did you mean " + nearest + "?)")};
}

// "--latency": a command written as an option.
std::string CommandAsOption(const CLI::App& app, const OptionScan& scan) {
    const std::string bare = scan.unknown.substr(scan.unknown.find_first_not_of('-'));
    if (!FindCommand(app, bare)) return scan.error;
    return "unknown option " + scan.unknown + " (" + bare + " is a command: write it without dashes)";
}

}  // namespace

CommandWordProblem CheckCommandWord(const CLI::App& app, const std::vector<std::string>& args, int at) {
    const std::string& word = args[static_cast<std::size_t>(at)];
    const CLI::App* command = FindCommand(app, word);
    if (!command) return UnknownCommand(app, args, at);
    if (command->get_subcommands({}).empty()) return {};
    const std::size_t next = static_cast<std::size_t>(at) + 1;
    const std::string step = next < args.size() ? args[next] : "";
    if (FindCommand(*command, step)) return {};
    if (step.size() > 1 && step[0] == '-') return {};  // --help and the like
    std::string text = word + " needs one of " + CommandList(*command);
    if (!step.empty()) text += ", not '" + step + "'";
    return {false, text};
}

std::vector<KnownOption> KnownOptionsOf(const CLI::App& app) {
    std::vector<KnownOption> known;
    for (const CLI::Option* option : app.get_options()) {
        KnownOption entry;
        for (const std::string& name : option->get_snames()) entry.names.push_back("-" + name);
        for (const std::string& name : option->get_lnames()) entry.names.push_back("--" + name);
        entry.takes_value = option->get_items_expected_min() > 0;
        if (!entry.names.empty()) known.push_back(entry);
    }
    return known;
}

std::vector<std::string> OptionNames(const CLI::App& command, const CLI::App& top) {
    std::vector<std::string> names;
    for (const CLI::App* app : {&command, &top}) {
        for (const KnownOption& option : KnownOptionsOf(*app)) {
            for (const std::string& name : option.names) {
                // Both have --help: it is offered once.
                if (name.compare(0, 2, "--") == 0 && std::find(names.begin(), names.end(), name) == names.end()) {
                    names.push_back(name);
                }
            }
        }
    }
    return names;
}

std::string CheckOptionWords(const CLI::App& app, const std::vector<std::string>& args, int* command_at) {
    const std::vector<KnownOption> global = KnownOptionsOf(app);
    const OptionScan scan = ScanOptions(args, 0, global, false);
    *command_at = scan.command_at;
    if (!scan.error.empty()) return CommandAsOption(app, scan);
    if (scan.command_at < 0) return {};
    const auto at = static_cast<std::size_t>(scan.command_at);
    const CLI::App* command = FindCommand(app, args[at]);
    if (!command) return {};
    std::size_t from = at + 1;
    // A command with steps of its own (script run): the step's options count.
    if (!command->get_subcommands({}).empty() && from < args.size()) {
        if (const CLI::App* step = FindCommand(*command, args[from])) {
            command = step;
            ++from;
        }
    }
    // Options before the command may also come after it.
    std::vector<KnownOption> known = KnownOptionsOf(*command);
    known.insert(known.end(), global.begin(), global.end());
    const OptionScan rest = ScanOptions(args, from, known, true);
    return rest.error.empty() ? std::string() : command->get_name() + ": " + CommandAsOption(app, rest);
}

}  // namespace halvik_cli
