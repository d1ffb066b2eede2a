// Checks of the command line's words against the registered subcommands
// and options, made before the full parse so that a mistake reads as what
// it is.
#include "command_words.h"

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

CommandWordProblem CheckCommandWord(const CLI::App& app, const std::vector<std::string>& args, int at) {
    const std::string& word = args[static_cast<std::size_t>(at)];
    const CLI::App* command = FindCommand(app, word);
    if (!command) return {true, "unknown command '" + word + "'"};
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
                if (name.compare(0, 2, "--") == 0) names.push_back(name);
            }
        }
    }
    return names;
}

std::string CheckOptionWords(const CLI::App& app, const std::vector<std::string>& args, int* command_at) {
    const std::vector<KnownOption> global = KnownOptionsOf(app);
    const OptionScan scan = ScanOptions(args, 0, global, false);
    *command_at = scan.command_at;
    if (!scan.error.empty() || scan.command_at < 0) return scan.error;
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
    return rest.error.empty() ? std::string() : command->get_name() + ": " + rest.error;
}

}  // namespace halvik_cli
