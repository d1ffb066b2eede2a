/*
 * Works out the host and port to connect to from options, environment variables and defaults.
 * SplitHostPort cuts a written address into a host and a port still in text form, ResolveAddress
 * ranks the sources, and ReadPort converts the port that wins. Errors come back as text and an
 * empty string means success. ResolveAddress and ReadConnectTarget fill their result only on
 * success, so a failed call leaves the caller's address as it was.
 */
#include "address.h"

#include "number_text.h"

namespace halvik_cli {
namespace {

constexpr const char* kScheme = "durvex://";

// Port 0 is refused, and *port keeps its earlier value on an error.
std::string ReadPort(const std::string& name, const std::string& text, int* port) {
    long long value = 0;
    std::string error = halvik_tools::ReadWhole(name, text, 1, 65535, &value);
    if (error.empty()) *port = static_cast<int>(value);
    return error;
}

// "[v6]" or "[v6]:port".
std::string SplitBracketed(const std::string& name, const std::string& text, HostPort* out) {
    // The caller has already seen the opening '['. For "[::1]:7000" the bracket closes at index 4,
    // so the host is "::1" and the rest ":7000".
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return name + ": '" + text + "' opens a '[' it does not close";
    out->host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (rest.empty()) return {};
    if (rest[0] != ':') return name + ": only ':PORT' may follow ']' in '" + text + "'";
    out->port = rest.substr(1);
    return {};
}

}  // namespace

std::string Endpoint(const Address& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::string SplitHostPort(const std::string& name, const std::string& given, HostPort* out) {
    *out = HostPort{};
    std::string text = given;
    // rfind with position 0 tests the beginning of the text only.
    if (text.rfind(kScheme, 0) == 0) {
        text = text.substr(std::string(kScheme).size());
        if (!text.empty() && text.back() == '/') text.pop_back();
        if (text.find('/') != std::string::npos) return name + ": a durvex:// URL holds a host and a port, no path";
    } else if (text.find("://") != std::string::npos) {
        return name + ": '" + given + "' is no durvex:// URL";
    }
    if (!text.empty() && text[0] == '[') return SplitBracketed(name, text, out);
    const std::size_t colon = text.find(':');
    // Exactly one colon separates host and port, as in "lab-pc:7000". With two or more, as in
    // "::1", the whole text is the host.
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        out->host = text.substr(0, colon);
        out->port = text.substr(colon + 1);
    } else {
        out->host = text;  // no colon, or an IPv6 address written without a port
    }
    return {};
}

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
    if (options.host && options.url) return "--host and -u both say where to connect; give one of them";
    // SplitHostPort would also take a bare host, so the scheme that -u demands has to be checked
    // here.
    if (options.url && options.url->rfind(kScheme, 0) != 0) {
        return "-u needs a URL such as durvex://lab-pc:" + std::to_string(kDefaultPort) + ", not '" + *options.url +
               "'";
    }
    std::optional<Source> from_host;
    std::optional<Source> from_environment;
    const auto read = [](const std::string& name, const std::string& text, std::optional<Source>* into) {
        Source source{name, {}};
        std::string error = SplitHostPort(name, text, &source.value);
        if (error.empty()) *into = source;
        return error;
    };
    std::string error;
    // At most one of the two options is set at this point, so the second read cannot overwrite the
    // first.
    if (options.host) error = read("--host", *options.host, &from_host);
    if (options.url) error = read("-u", *options.url, &from_host);
    if (!error.empty()) return error;
    // HALVIK_HOST is split even when --host or -u was given, so a malformed value is reported in
    // either case.
    if (auto text = variable("HALVIK_HOST")) error = read("HALVIK_HOST", *text, &from_environment);
    if (!error.empty()) return error;
    Address result;
    if (const auto& used = from_host ? from_host : from_environment) {
        // An address such as ":7000" has a port but no host. It is refused instead of falling back
        // to the default host, but only for the source actually used.
        if (used->value.host.empty()) return used->name + " needs a host name";
        result.host = used->value.host;
    }
    // The first port given wins, in the order of the comment in the header.
    const std::optional<std::string> environmentPort = variable("HALVIK_PORT");
    // Listed by rank. With HALVIK_HOST=lab-pc:7000 and HALVIK_PORT=7100 the port is 7100, but a
    // port within --host would beat both. The fallback name "--host" goes with an unset port, so
    // it does not reach an error message.
    const std::pair<std::string, std::optional<std::string>> ports[] = {
        {"--port", options.port},
        {"the port in " + (from_host ? from_host->name : std::string("--host")),
         from_host ? from_host->value.port : std::nullopt},
        {"HALVIK_PORT", environmentPort},
        {"the port in HALVIK_HOST", from_environment ? from_environment->value.port : std::nullopt},
    };
    for (const auto& [name, text] : ports) {
        if (!text) continue;
        // Only the winning port is converted: a bad HALVIK_PORT does no harm when --port is given.
        // If none is set, `result` keeps the default port.
        if (std::string problem = ReadPort(name, *text, &result.port); !problem.empty()) return problem;
        break;
    }
    *address = result;
    return {};
}

std::string ReadConnectTarget(const std::string& text, const Address& current, Address* address) {
    HostPort given;
    if (std::string error = SplitHostPort("connect", text, &given); !error.empty()) return error;
    if (given.host.empty()) return "connect needs a host name";
    // Built as a separate copy, so `current` and *address may be the same object.
    Address result{given.host, current.port};
    if (given.port) {
        if (std::string error = ReadPort("the port", *given.port, &result.port); !error.empty()) return error;
    }
    *address = result;
    return {};
}

}  // namespace halvik_cli
