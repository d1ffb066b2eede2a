#include "address.h"

#include "number_text.h"

namespace halvik_cli {
namespace {

struct HostPort {
  std::string host;
  std::optional<std::string> port;
};

// "HOST:PORT" splits at its last colon; a text without one is all host.
HostPort Split(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return {text, std::nullopt};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string ReadPort(const std::string& name, const std::string& text, int* port) {
  long long value = 0;
  std::string error = halvik_tools::ReadWhole(name, text, 1, 65535, &value);
  if (error.empty()) *port = static_cast<int>(value);
  return error;
}

}  // namespace

std::string ResolveAddress(const AddressOptions& options, const Environment& environment, Address* address) {
  struct Source {
    std::string name;  // of the option or variable, for errors
    HostPort value;
  };
  // A variable set to nothing counts as not set.
  const auto variable = [&environment](const char* name) {
    std::optional<std::string> text = environment(name);
    return text && text->empty() ? std::nullopt : text;
  };
  std::optional<Source> fromHost;
  std::optional<Source> fromEnvironment;
  if (options.host) fromHost = Source{"--host", Split(*options.host)};
  if (auto text = variable("HALVIK_HOST")) fromEnvironment = Source{"HALVIK_HOST", Split(*text)};
  Address result;
  if (const auto& used = fromHost ? fromHost : fromEnvironment) {
    if (used->value.host.empty()) return used->name + " needs a host name";
    result.host = used->value.host;
  }
  // The first port given wins, in the order of the comment in the header.
  const std::optional<std::string> environmentPort = variable("HALVIK_PORT");
  const std::pair<std::string, std::optional<std::string>> ports[] = {
      {"--port", options.port},
      {"the port in --host", fromHost ? fromHost->value.port : std::nullopt},
      {"HALVIK_PORT", environmentPort},
      {"the port in HALVIK_HOST", fromEnvironment ? fromEnvironment->value.port : std::nullopt},
  };
  for (const auto& [name, text] : ports) {
    if (!text) continue;
    if (std::string error = ReadPort(name, *text, &result.port); !error.empty()) return error;
    break;
  }
  *address = result;
  return {};
}

}  // namespace halvik_cli
