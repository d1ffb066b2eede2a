#include "completion.h"

#include <algorithm>

#include "shell_words.h"

namespace halvik_cli {

std::vector<std::string> CompletionsFor(const std::string& line, std::size_t start,
                                        const std::vector<std::string>& commands, bool* handled) {
  std::string error;
  const std::vector<std::string> before = SplitShellWords(line.substr(0, std::min(start, line.size())), &error);
  *handled = true;
  if (before.empty()) return commands;
  if (before.size() == 1 && before[0] == "help") {
    std::vector<std::string> topics;
    for (const std::string& c : commands) {
      if (c != "help" && c != "exit" && c != "quit") topics.push_back(c);
    }
    return topics;
  }
  if (before.size() == 1 && before[0] == "script") return {"run", "pause", "resume", "end", "source"};
  *handled = false;
  return {};
}

}  // namespace halvik_cli
