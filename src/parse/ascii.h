// Plain ASCII character helpers for reply text: no locale involved.
#pragma once

#include <cstddef>
#include <string_view>

namespace halvik::parse {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when text begins with prefix, letter case aside. Stops at text's
// NUL, so it never reads past it.
inline bool StartsWithNoCase(const char* text, std::string_view prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] == '\0' || AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
    }
    return true;
}

inline const char* SkipBlanks(const char* text) {
    while (IsBlank(*text)) ++text;
    return text;
}

}  // namespace halvik::parse
