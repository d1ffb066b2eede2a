/*
 * Turns the session's cause and OS error into a short cause, a hint and a time-out mark, and
 * formats the line that reports a failed call. ConnectFailure looks for a name that did not
 * resolve first, then strips the repeated endpoint from the cause, and only then lets the OS error
 * reword it. Nothing here keeps state or does I/O.
 */
#include "failure_text.h"

#include <arpa/inet.h>

#include <cerrno>

namespace halvik_cli {
namespace {

const std::string kWhere = "(--host/HALVIK_HOST)";

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The name inside "...host 'x'" of the session's resolve failure, which
// older libraries word "no IPv4 address for host 'x'" and newer ones
// "cannot resolve host 'x'"; false for any other cause.
bool UnresolvedName(const std::string& cause, std::string* name) {
    // Both prefixes end with the opening quote, so the name starts right after them.
    for (const char* start : {"no IPv4 address for host '", "cannot resolve host '"}) {
        if (!StartsWith(cause, start)) continue;
        const std::size_t from = std::string(start).size();
        // Searching from the end keeps a quote inside the name. In "cannot resolve host 'lab-pc'"
        // from is 21 and end is 27, giving the six characters lab-pc. With no closing quote the
        // search finds the opening one, before from, and the name is empty.
        const std::size_t end = cause.rfind('\'');
        *name = end > from ? cause.substr(from, end - from) : std::string();
        return true;
    }
    return false;
}

// Takes the bare form only: "::1" passes, "[::1]" does not.
bool IsIpv6Address(const std::string& host) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// The cause without the address the line names already.
std::string WithoutEndpoint(std::string cause, const std::string& endpoint) {
    const std::string repeated = "cannot connect to " + endpoint + ": ";
    if (StartsWith(cause, repeated)) return cause.substr(repeated.size());
    for (const std::string word : {" by ", " from ", " to "}) {
        const std::size_t at = cause.find(word + endpoint);
        if (at != std::string::npos) cause.erase(at, word.size() + endpoint.size());
    }
    return cause;
}

}  // namespace

FailureText ConnectFailure(const std::string& endpoint, const std::string& host, const std::string& cause,
                           std::int32_t os_error) {
    FailureText text;
    std::string name;
    if (UnresolvedName(cause, &name)) {
        // Only the older wording points to a library limited to IPv4; with the newer one an IPv6
        // address is reported as unresolved like any name.
        if (StartsWith(cause, "no IPv4") && IsIpv6Address(host)) {
            text.cause = "the halvik library in use connects over IPv4 only";
            text.hint = "'" + host + "' is an IPv6 address: give an IPv4 address or a name " + kWhere;
            return text;
        }
        text.cause = "cannot resolve '" + name + "'";
        text.hint = "check the host name " + kWhere;
        return text;
    }
    // The library words a connect time-out its own way, with ETIMEDOUT.
    text.cause = WithoutEndpoint(cause, endpoint);
    switch (os_error) {
        case ECONNREFUSED:
            text.cause = "connection refused";
            text.hint = "is durvex running on " + endpoint + "? " + kWhere;
            break;
        case ETIMEDOUT:
            text.timeout = true;
            // A cause that lacks the words is kept in brackets, so the line says "timed out"
            // either way.
            if (text.cause.find("timed out") == std::string::npos) text.cause = "timed out (" + text.cause + ")";
            text.hint = "is " + endpoint + " the right address? " + kWhere + "; --timeout waits longer";
            break;
        case ENETUNREACH:
        case EHOSTUNREACH:
            text.cause = "no route to " + endpoint + " (" + text.cause + ")";
            text.hint = "check the address " + kWhere + " and this machine's network";
            break;
        // Any other error keeps the session's words and gets no hint.
        default:
            break;
    }
    return text;
}

std::string FailureLine(const std::string& what, const std::string& cause, std::int32_t code,
                        const std::string& message) {
    const std::string number = std::to_string(code);
    if (cause.empty()) return what + ": " + message + " (code " + number + ")";
    return what + ": " + cause + " (code " + number + ": " + message + ")";
}

bool SaysClosed(const std::string& cause) {
    const std::string suffix = kClosedSuffix;
    // The size test must come first: the subtraction is unsigned and would wrap for a cause
    // shorter than the suffix.
    return cause.size() >= suffix.size() && cause.compare(cause.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace halvik_cli
