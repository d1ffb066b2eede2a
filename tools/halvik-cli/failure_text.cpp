/*
 * Words library failures for the terminal. ConnectFailure looks at the session's cause first, to
 * recognise an unresolved name, and only then at the OS error, and gives back a cause, a hint and
 * a time-out flag. FailureLine serves the other calls: it prefers the session's cause, falls back
 * to CodeWords, and ends with the name from CodeName. The functions keep no state beyond constant
 * tables.
 */
#include "failure_text.h"

#include <arpa/inet.h>

#include <cerrno>
#include <map>

#include "halvik.h"

namespace halvik_cli {
namespace {

const std::string kWhere = "(--host/HALVIK_HOST)";

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The name inside "...host 'x'" of the session's resolve failure, which
// older libraries word "no IPv4 address for host 'x'" and newer ones
// "cannot resolve host 'x'"; false for any other cause.
bool UnresolvedName(const std::string& cause, std::string* name) {
    for (const char* start : {"no IPv4 address for host '", "cannot resolve host '"}) {
        if (!StartsWith(cause, start)) continue;
        const std::size_t from = std::string(start).size();
        // Takes the last quote, so a quote inside the name or words after it do no harm. In
        // "cannot resolve host 'x'" from is 21 and end is 22, which gives "x". Without a closing
        // quote the search finds the opening one at 20, and the name is left empty.
        const std::size_t end = cause.rfind('\'');
        *name = end > from ? cause.substr(from, end - from) : std::string();
        return true;
    }
    return false;
}

// Only parses the text and looks nothing up. "::1" counts; the bracketed "[::1]" does not, so host
// must come without brackets.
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
    // A name that did not resolve is settled here and os_error is not looked at, since no address
    // was ever tried.
    if (UnresolvedName(cause, &name)) {
        // Only the older wording says that the library wanted IPv4. An IPv6 address under the
        // newer wording gets the plain "cannot resolve" text.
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
        // The one case that sets timeout, so a caller can tell a time-out from other connect
        // failures. The words are added only when the cause lacks them, to avoid "timed out (timed
        // out)".
        case ETIMEDOUT:
            text.timeout = true;
            if (text.cause.find("timed out") == std::string::npos) text.cause = "timed out (" + text.cause + ")";
            text.hint = "is " + endpoint + " the right address? " + kWhere + "; --timeout waits longer";
            break;
        case ENETUNREACH:
        case EHOSTUNREACH:
            text.cause = "no route to " + endpoint + " (" + text.cause + ")";
            text.hint = "check the address " + kWhere + " and this machine's network";
            break;
        // Any other error keeps the session's own words and leaves the hint empty.
        default:
            break;
    }
    return text;
}

std::string CodeName(std::int32_t code) {
    static const std::map<std::int32_t, const char*> kNames = {
        {RC_OK, "RC_OK"},
        {RC_TIMEOUT, "RC_TIMEOUT"},
        {RC_NOT_CONNECTED, "RC_NOT_CONNECTED"},
        {RC_SOCKET_ERROR, "RC_SOCKET_ERROR"},
        {RC_BAD_PARAMETER, "RC_BAD_PARAMETER"},
        {RC_UNKNOWN_FORMAT, "RC_UNKNOWN_FORMAT"},
        {RC_BAD_OK_RESPONSE, "RC_BAD_OK_RESPONSE"},
        {RC_NO_COMMAND_NAME, "RC_NO_COMMAND_NAME"},
        {RC_SERVER_ERROR, "RC_SERVER_ERROR"},
        {RC_SERVER_WARNING, "RC_SERVER_WARNING"},
        {RC_COMMAND_MISMATCH, "RC_COMMAND_MISMATCH"},
        {RC_INVALID_REQUEST, "RC_INVALID_REQUEST"},
        {RC_NOT_FOUND, "RC_NOT_FOUND"},
        {RC_SAMPLE_COUNT_MISMATCH, "RC_SAMPLE_COUNT_MISMATCH"},
        {RC_BAD_SAMPLE_DATA, "RC_BAD_SAMPLE_DATA"},
        {RC_CHECKSUM_MISMATCH, "RC_CHECKSUM_MISMATCH"},
        {RC_ILLEGAL_CHARACTER, "RC_ILLEGAL_CHARACTER"},
        {RC_OUT_OF_MEMORY, "RC_OUT_OF_MEMORY"},
        {RC_UNEXPECTED, "RC_UNEXPECTED"},
        {RC_RESPONSE_TOO_LARGE, "RC_RESPONSE_TOO_LARGE"},
    };
    const auto found = kNames.find(code);
    // A code missing from the table still shows its number, so the printed line identifies the
    // failure. A new library code needs an entry here and in CodeWords.
    return found != kNames.end() ? found->second : "code " + std::to_string(code);
}

std::string CodeWords(std::int32_t code) {
    // RC_OK has no entry because this is asked about failures only; it would get the fallback
    // text.
    static const std::map<std::int32_t, const char*> kWords = {
        {RC_TIMEOUT, "no reply in time"},
        {RC_NOT_CONNECTED, "not connected"},
        {RC_SOCKET_ERROR, "the connection failed"},
        {RC_BAD_PARAMETER, "the library refused an argument"},
        {RC_UNKNOWN_FORMAT, "a reply in a form the library does not know"},
        {RC_BAD_OK_RESPONSE, "an OK reply the library cannot read"},
        {RC_NO_COMMAND_NAME, "a reply that names no command"},
        {RC_SERVER_ERROR, "the server answered ERROR"},
        {RC_SERVER_WARNING, "the server answered WARNING"},
        {RC_COMMAND_MISMATCH, "the reply answers another command"},
        {RC_INVALID_REQUEST, "the reply does not hold what was asked of it"},
        {RC_NOT_FOUND, "the reply lacks what was asked for"},
        {RC_SAMPLE_COUNT_MISMATCH, "a block holds another number of samples than its header says"},
        {RC_BAD_SAMPLE_DATA, "a block's samples cannot be read"},
        {RC_CHECKSUM_MISMATCH, "a block's samples do not add up to its checksum"},
        {RC_ILLEGAL_CHARACTER, "a text holds a character the protocol does not allow"},
        {RC_OUT_OF_MEMORY, "out of memory"},
        {RC_UNEXPECTED, "an unexpected failure in the library"},
        {RC_RESPONSE_TOO_LARGE, "a reply over the frame limit"},
    };
    const auto found = kWords.find(code);
    return found != kWords.end() ? found->second : "a failure the library gives no words for";
}

std::string FailureLine(const std::string& what, const std::string& cause, std::int32_t code,
                        const std::string& message) {
    // For what "status", code RC_TIMEOUT and an empty cause, the line reads "status: no reply in
    // time (RC_TIMEOUT)".
    const std::string shown = cause.empty() || cause == message ? CodeWords(code) : cause;
    return what + ": " + shown + " (" + CodeName(code) + ")";
}

bool SaysClosed(const std::string& cause) {
    const std::string suffix = kClosedSuffix;
    // The size is tested first because the subtraction is unsigned and would wrap for a cause
    // shorter than the suffix's 19 characters.
    return cause.size() >= suffix.size() && cause.compare(cause.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace halvik_cli
