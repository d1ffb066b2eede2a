// Options looked at before the full parse, so that a misspelled one is
// named as such ("unknown option --timeuot (did you mean --timeout?)")
// instead of its value being taken for the command.
#pragma once

#include <string>
#include <vector>

namespace halvik_cli {

struct KnownOption {
    std::vector<std::string> names;  // "-r", "--repeat"
    bool takes_value = false;
};

struct OptionScan {
    int command_at = -1;  // the first word that is no option and no option's value; -1 if none
    std::string error;    // "unknown option --timeuot (did you mean --timeout?)", or ""
    std::string unknown;  // the option the error names ("--timeuot"), or ""
};

// Scans args from `from` for options, up to the first other word (the
// command) or, with to_end, through to the end (a command's own words,
// where other words are its arguments). A word after "--", and a negative
// number, is no option.
OptionScan ScanOptions(const std::vector<std::string>& args, std::size_t from, const std::vector<KnownOption>& known,
                       bool to_end);

// The known name closest to `word` when it is close enough to be a slip
// of the keyboard; "" otherwise.
std::string NearestName(const std::string& word, const std::vector<std::string>& names);

}  // namespace halvik_cli
