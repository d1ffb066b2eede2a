/*
 * Reads the line once, carrying the word being built, whether a word has begun, and which quote is
 * open.
 */
#include "shell_words.h"

namespace halvik_cli {

std::vector<std::string> SplitShellWords(const std::string& line, std::string* error) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside single quotes a backslash is plain text, as is one that ends the line.
        if (c == '\\' && quote != '\'' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (quote) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            // Set even before any character follows, so that "" gives an empty word instead of
            // none.
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote) {
        *error = "unclosed quote";
        return {};
    }
    if (in_word) words.push_back(word);
    return words;
}

}  // namespace halvik_cli
