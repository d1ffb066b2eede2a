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

// The code's name in the header, "RC_TIMEOUT"; "code N" for a code it
// does not name.
std::string CodeName(std::int32_t code);

// What a failure with this code and no cause of its own was, in this
// tool's words: "no reply in time".
std::string CodeWords(std::int32_t code);

// "WHAT: CAUSE (RC_NAME)". A cause that is empty or only the library's
// fixed message for the code gives way to CodeWords: the fixed texts stay
// as they are for hosts that compare them, and are shown by name alone.
std::string FailureLine(const std::string& what, const std::string& cause, std::int32_t code,
                        const std::string& message);

// Whether the cause says the session closed its connection.
bool SaysClosed(const std::string& cause);

}  // namespace halvik_cli
