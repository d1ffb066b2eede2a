/*
 * Picks names, values and lines out of text a server sent, and words counts and states for
 * display. The functions keep no state, and text without the expected separator still gives a
 * result.
 */
#include "records.h"

#include <strings.h>

namespace halvik_cli {

std::string Counted(long long n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

const char* StateName(std::int32_t state) {
    static const char* const kNames[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
    return state >= 0 && state <= 4 ? kNames[state] : "UNKNOWN";
}

bool StatusValue(const StatusRecord& status, const std::string& key, std::string* value) {
    for (const std::string& line : status.lines) {
        // The size test comes first so that the index stays inside the line. For key "FILE",
        // "file=a" matches and gives "a", while "FILENAME=a" has 'N' where '=' must be. *value is
        // untouched when nothing matches.
        const bool named = line.size() > key.size() && line[key.size()] == '=';
        if (named && strncasecmp(line.c_str(), key.c_str(), key.size()) == 0) {
            *value = line.substr(key.size() + 1);
            return true;
        }
    }
    return false;
}

std::pair<std::string, std::string> NameAndDescription(const std::string& text) {
    const std::size_t first = text.find(':');
    if (first == std::string::npos) return {text, ""};
    const std::size_t second = text.find(':', first + 1);
    // "x:A:b:c" gives "x" and "b:c": only the first two colons split.
    return {text.substr(0, first), second == std::string::npos ? "" : text.substr(second + 1)};
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", at);
        // A CR LF at the very end yields a last empty line: "a\r\n" becomes "a" and "".
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return lines;
}

std::string LogName(const LogEntry& log) {
    // The text after the name holds no ':' ("5 lines"), so the name may.
    const std::size_t colon = log.text.rfind(':');
    return log.text.substr(0, colon);
}

}  // namespace halvik_cli
