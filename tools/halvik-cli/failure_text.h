// How a failed library call is told: the line, a hint of what to do, and
// what kind of failure it was. Pure text work, for the tests.
#pragma once

#include <cstdint>
#include <string>

namespace halvik_cli {

// The suffix a session's cause carries once the session has closed its
// connection; the tool adds it when it closes one itself.
inline constexpr const char* kClosedSuffix = "; connection closed";

struct FailureText {
    std::string cause;     // as shown, without an address the line names already
    std::string hint;      // what to do about it, or ""
    bool timeout = false;  // a time-out, whatever the library's code
};

// A failed connect to `endpoint` ("127.0.0.1:7000", "[::1]:7000") of
// `host`, from the session's cause and OS error: refused, a time-out, no
// route, an unknown name, or the session's own words.
FailureText ConnectFailure(const std::string& endpoint, const std::string& host, const std::string& cause,
                           std::int32_t os_error);

// "WHAT: CAUSE (code N: MESSAGE)", or "WHAT: MESSAGE (code N)" when there
// is no cause: the library's fixed message comes second.
std::string FailureLine(const std::string& what, const std::string& cause, std::int32_t code,
                        const std::string& message);

// Whether the cause says the session closed its connection.
bool SaysClosed(const std::string& cause);

}  // namespace halvik_cli
