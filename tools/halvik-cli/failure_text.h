// The one line that reports a failed library call.
#pragma once

#include <cstdint>
#include <string>

namespace halvik_cli {

// "WHAT: CAUSE (code N: MESSAGE)", or "WHAT: MESSAGE (code N)" when the
// session gave no cause. When WHAT names the server's address ("cannot
// connect to 127.0.0.1:7000"), the cause does not name it again:
// "connection refused by 127.0.0.1:7000" reads "connection refused".
std::string FailureLine(const std::string& what, const std::string& cause, std::int32_t code,
                        const std::string& message, const std::string& address);

}  // namespace halvik_cli
