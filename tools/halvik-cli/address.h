// Where to connect: the command line first, then the environment, then
// the defaults.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace halvik_cli {

inline constexpr const char* kDefaultHost = "127.0.0.1";
inline constexpr int kDefaultPort = 6340;

struct Address {
  std::string host = kDefaultHost;
  int port = kDefaultPort;
};

// What the command line gave; unset when the option was not given.
struct AddressOptions {
  std::optional<std::string> host;  // --host HOST[:PORT]
  std::optional<std::string> port;  // --port PORT
};

// Looks up an environment variable; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const char*)>;

// The host from the first of --host, HALVIK_HOST and the default; the port
// from the first of --port, the port in --host, HALVIK_PORT, the port in
// HALVIK_HOST and the default. Returns "" or the error, naming the option
// or variable ("HALVIK_PORT must be between 1 and 65535").
std::string ResolveAddress(const AddressOptions& options, const Environment& environment, Address* address);

}  // namespace halvik_cli
