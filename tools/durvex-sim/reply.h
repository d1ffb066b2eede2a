// Reply payloads: an OK line, tagged lines and '>' continuation lines
// joined by CR LF, or a one-line ERROR / WARNING.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace durvex {

// Largest frame the client accepts, STX and ETX included.
inline constexpr std::size_t kReplyLimit = 16384;

class ReplyBuilder {
public:
    explicit ReplyBuilder(std::string_view ok_line);  // text after "OK "
    ReplyBuilder& Line(std::string_view text);
    ReplyBuilder& Continuation(std::string_view text);  // '>' is added
    const std::string& Payload() const { return payload_; }

private:
    std::string payload_;
};

std::string ErrorReply(std::string_view text);
std::string WarningReply(std::string_view text);

// Text from a client made safe to echo on one line: control bytes become '?'.
std::string Printable(std::string_view text);

// True when the text holds a control byte other than a tab.
bool HasControl(std::string_view text);

}  // namespace durvex
