// Where to connect: the command line first, then the environment, then
// the defaults.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "default_port.h"

namespace halvik_cli {

inline constexpr const char* kDefaultHost = "127.0.0.1";
inline constexpr int kDefaultPort = halvik_tools::kDefaultPort;

struct Address {
    std::string host = kDefaultHost;  // a name, or an IPv4 or IPv6 address (no brackets)
    int port = kDefaultPort;
};

// "host:port", with an IPv6 address in brackets: "[::1]:6340".
std::string Endpoint(const Address& address);

// A host as it may be written: "lab-pc", "lab-pc:7000", "10.0.0.5:7000",
// "::1" (an IPv6 address without a port), "[::1]:7000" or
// "durvex://lab-pc:7000". The port is its text, unread.
struct HostPort {
    std::string host;
    std::optional<std::string> port;
};
// "" and *out filled, or what is wrong, naming `name` ("--host: ...").
std::string SplitHostPort(const std::string& name, const std::string& text, HostPort* out);

// What the command line gave; unset when the option was not given.
struct AddressOptions {
    std::optional<std::string> host;  // --host HOST[:PORT]
    std::optional<std::string> url;   // -u durvex://HOST[:PORT]
    std::optional<std::string> port;  // --port PORT
};

// Looks up an environment variable; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const char*)>;

// The host from the first of --host (or -u), HALVIK_HOST and the default;
// the port from the first of --port, the port in --host (or -u),
// HALVIK_PORT, the port in HALVIK_HOST and the default. Returns "" or the
// error, naming the option or variable ("HALVIK_PORT must be between 1 and
// 65535").
std::string ResolveAddress(const AddressOptions& options, const Environment& environment, Address* address);

// The shell's `connect HOST[:PORT]`: a port left out stays that of `current`.
std::string ReadConnectTarget(const std::string& text, const Address& current, Address* address);

}  // namespace halvik_cli
