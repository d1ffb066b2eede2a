/*
 * Walks the words of a command line against a table of known options, to find where the command
 * stands and the first option the table lacks. ScanOptions sorts each word into option, option's
 * value or other word, and stops at an unknown option, whose message takes its suggestion from
 * NearestName. That ranks the known names by their edit distance from the word as typed, leading
 * dashes left out. No state is kept between calls.
 */
#include "option_check.h"

#include <algorithm>
#include <cctype>

namespace halvik_cli {
namespace {

// Edits (insert, delete, replace, swap of neighbours) from a to b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] holds the edits from the first i characters of a to the first j of b; row and column
    // 0 are insertions or deletions alone.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two neighbours swapped count as one edit: "timeuot" is 1 away from "timeout", not
            // the 2 that two replacements would cost.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// "-5" and "-.5" count as numbers, so they pass as arguments; a lone "-" is neither number nor
// option.
bool IsNumber(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

bool LooksLikeOption(const std::string& word) { return word.size() > 1 && word[0] == '-' && !IsNumber(word); }

const KnownOption* Find(const std::vector<KnownOption>& known, const std::string& name) {
    for (const KnownOption& option : known) {
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) return &option;
    }
    return nullptr;
}

std::string Unknown(const std::string& name, const std::vector<KnownOption>& known) {
    std::vector<std::string> names;
    for (const KnownOption& option : known) names.insert(names.end(), option.names.begin(), option.names.end());
    const std::string nearest = NearestName(name, names);
    return "unknown option " + name + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
}

}  // namespace

std::string NearestName(const std::string& word, const std::vector<std::string>& names) {
    const auto bare = [](const std::string& name) { return name.substr(name.find_first_not_of('-')); };
    // substr throws when no character but dashes is found, so such a word is turned away before
    // bare sees it.
    if (word.find_first_not_of('-') == std::string::npos) return {};
    const std::string wanted = bare(word);
    std::string best;
    std::size_t best_distance = 0;
    for (const std::string& name : names) {
        if (name.size() < 3) continue;  // "-r" is no spelling of anything
        const std::size_t distance = EditDistance(wanted, bare(name));
        // On a tie the name listed first stays.
        if (best.empty() || distance < best_distance) {
            best = name;
            best_distance = distance;
        }
    }
    // A slip is a third of the word at most, and never all of a short one.
    const std::size_t allowed = std::max<std::size_t>(1, wanted.size() / 3);
    // For "--timeuot" wanted has 7 letters, so 7 / 3 = 2 edits are allowed; up to 5 letters, just
    // 1.
    return !best.empty() && best_distance <= allowed ? best : std::string();
}

OptionScan ScanOptions(const std::vector<std::string>& args, std::size_t from, const std::vector<KnownOption>& known,
                       bool to_end) {
    OptionScan scan;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            // The word after "--" is the command even if it starts with a dash, unless a command
            // was found earlier.
            if (scan.command_at < 0 && i + 1 < args.size()) scan.command_at = static_cast<int>(i + 1);
            break;
        }
        if (!LooksLikeOption(word)) {
            if (scan.command_at < 0) scan.command_at = static_cast<int>(i);
            if (!to_end) break;
            continue;
        }
        const bool isLong = word.compare(0, 2, "--") == 0;
        // "--port=7000" and "-r3" carry their values.
        const std::string name = isLong ? word.substr(0, word.find('=')) : word.substr(0, 2);
        const KnownOption* option = Find(known, name);
        if (!option) {
            // "-port" is a long option with one dash too few, not "-p" and "ort".
            scan.unknown = isLong || word.size() == 2 ? name : word.substr(0, word.find('='));
            scan.error = Unknown(scan.unknown, known);
            return scan;
        }
        const bool valueAttached = isLong ? word.find('=') != std::string::npos : word.size() > 2;
        // In "--port 7000" the value is stepped over, or 7000 would be taken for the command.
        if (option->takes_value && !valueAttached) ++i;
    }
    return scan;
}

}  // namespace halvik_cli
