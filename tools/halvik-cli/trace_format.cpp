/*
 * Formats one traced event as one line of text. TraceLine writes time, direction and length, then
 * adds the bytes through CutOrWhole, which shortens long frames and passes what is left to
 * ShownBytes. AppendShown decides how a single byte looks, and it leaves no line break in the
 * result, so an event cannot spread over several lines.
 */
#include "trace_format.h"

#include <cstdio>

#include "halvik_session.h"

namespace halvik_cli {
namespace {

std::string DirectionWord(std::int32_t direction) {
    switch (direction) {
        case HALVIK_TRACE_SENT:
            return ">>";
        case HALVIK_TRACE_RECEIVED:
            return "<<";
        case HALVIK_TRACE_CONNECT:
            return "connect";
        case HALVIK_TRACE_DISCONNECT:
            return "disconnect";
        case HALVIK_TRACE_TIMEOUT:
            return "time-out";
        case HALVIK_TRACE_PARTIAL:
            return "partial";
        default:
            return std::to_string(direction);
    }
}

void AppendShown(std::string* out, unsigned char c) {
    switch (c) {
        case 0x02:
            *out += "<STX>";
            return;
        case 0x03:
            *out += "<ETX>";
            return;
        case '\r':
            *out += "\\r";
            return;
        case '\n':
            *out += "\\n";
            return;
        case '\t':
            *out += "\\t";
            return;
        // Doubled so that a backslash followed by r in the data does not look like a CR.
        case '\\':
            *out += "\\\\";
            return;
        default:
            break;
    }
    if (c >= 0x20 && c < 0x7F) {
        *out += static_cast<char>(c);
        return;
    }
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    *out += hex;
}

bool IsFrame(std::int32_t direction) {
    return direction == HALVIK_TRACE_SENT || direction == HALVIK_TRACE_RECEIVED || direction == HALVIK_TRACE_PARTIAL;
}

// Cut on the bytes, before they are shown, so that no escape is split.
std::string CutOrWhole(std::int32_t direction, std::string_view bytes, bool full) {
    if (full || !IsFrame(direction) || bytes.size() <= kTraceCutAbove) return ShownBytes(bytes);
    // For 300 bytes this is 300 - 160 - 64 = 76. It cannot wrap below zero, because the cut starts
    // only above 256 and head and tail together take 224.
    const std::size_t left = bytes.size() - kTraceHead - kTraceTail;
    return ShownBytes(bytes.substr(0, kTraceHead)) + " [" + std::to_string(left) + " bytes cut] " +
           ShownBytes(bytes.substr(bytes.size() - kTraceTail));
}

}  // namespace

std::string ShownBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) AppendShown(&out, static_cast<unsigned char>(c));
    return out;
}

std::string TraceLine(std::int32_t direction, std::int64_t since_us, std::string_view bytes, bool full) {
    // A negative time would put a minus sign into the six decimals as well, so it counts as 0.
    const long long us = since_us < 0 ? 0 : static_cast<long long>(since_us);
    char head[64];
    // 1500042 microseconds become 1.500042. The length is that of all the bytes, even when fewer
    // are shown.
    std::snprintf(head, sizeof head, "%lld.%06lld %s %zu", us / 1000000, us % 1000000, DirectionWord(direction).c_str(),
                  bytes.size());
    std::string line = head;
    if (!bytes.empty()) line += " " + CutOrWhole(direction, bytes, full);
    return line;
}

}  // namespace halvik_cli
