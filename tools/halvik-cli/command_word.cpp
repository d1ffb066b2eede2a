/*
 * Scans an argument list once, left to right, for the word that names the command.
 */
#include "command_word.h"

namespace halvik_cli {

int FindCommandWord(const std::vector<std::string>& args, const std::set<std::string>& valueOptions) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return i + 1 < args.size() ? static_cast<int>(i + 1) : -1;
    // A lone "-" counts as a word, not an option.
    if (a.size() < 2 || a[0] != '-') return static_cast<int>(i);
    if (valueOptions.count(a) != 0) ++i;
  }
  return -1;
}

}  // namespace halvik_cli
