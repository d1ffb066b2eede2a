#include "failure_text.h"

namespace halvik_cli {
namespace {

std::string WithoutAddress(const std::string& what, std::string cause, const std::string& address) {
  if (address.empty() || what.find(address) == std::string::npos) return cause;
  // The library's own "cannot connect to H:P: reason" repeats what.
  if (cause.rfind(what + ": ", 0) == 0) return cause.substr(what.size() + 2);
  for (const std::string word : {" by ", " from ", " to "}) {
    const std::size_t at = cause.find(word + address);
    if (at != std::string::npos) cause.erase(at, word.size() + address.size());
  }
  return cause;
}

}  // namespace

std::string FailureLine(const std::string& what, const std::string& cause, std::int32_t code,
                        const std::string& message, const std::string& address) {
  const std::string number = std::to_string(code);
  if (cause.empty()) return what + ": " + message + " (code " + number + ")";
  return what + ": " + WithoutAddress(what, cause, address) + " (code " + number + ": " + message + ")";
}

}  // namespace halvik_cli
