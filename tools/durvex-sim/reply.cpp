/*
 * Builds reply payloads as plain text and checks or cleans text for control bytes; framing is left
 * to the caller.
 */
#include "reply.h"

namespace durvex {

ReplyBuilder::ReplyBuilder(std::string_view ok_line) : payload_("OK ") { payload_ += ok_line; }

ReplyBuilder& ReplyBuilder::Line(std::string_view text) {
    // The separator goes before the new line, so a payload never ends in CR LF.
    payload_ += "\r\n";
    payload_ += text;
    return *this;
}

ReplyBuilder& ReplyBuilder::Continuation(std::string_view text) {
    payload_ += "\r\n>";
    payload_ += text;
    return *this;
}

std::string ErrorReply(std::string_view text) { return "ERROR " + std::string(text); }

std::string WarningReply(std::string_view text) { return "WARNING " + std::string(text); }

std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Compared as unsigned, bytes from 0x80 up stay as they are, so UTF-8 text survives; a tab
        // is replaced.
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

bool HasControl(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return true;
    }
    return false;
}

}  // namespace durvex
