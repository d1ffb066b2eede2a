/*
 * Splits a command line into words at spaces and tabs, and records where each word ends so that
 * the rest of the line can be returned with its inner spacing intact.
 */
#include <cctype>

#include "commands.h"

namespace durvex {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

CommandLine::CommandLine(std::string_view text) : text_(text) {
    std::size_t i = 0;
    while (i < text_.size()) {
        while (i < text_.size() && Blank(text_[i])) ++i;
        if (i == text_.size()) break;
        const std::size_t start = i;
        while (i < text_.size() && !Blank(text_[i])) ++i;
        words_.push_back(text_.substr(start, i - start));
        ends_.push_back(i);
    }
}

std::string CommandLine::Upper(std::size_t i) const {
    if (i >= words_.size()) return {};
    std::string word = words_[i];
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

std::string CommandLine::After(std::size_t n) const {
    if (n == 0) return text_;
    if (n > ends_.size()) return {};
    // For "RUN  a  b" the ends are 3, 6 and 9, so After(1) skips from 3 to 5 and returns "a  b".
    std::size_t i = ends_[n - 1];
    while (i < text_.size() && Blank(text_[i])) ++i;
    return text_.substr(i);
}

}  // namespace durvex
