// The shell's line editing through libedit: history in ~/.halvik_history,
// Tab completion (commands, options, device identifiers, file names),
// Ctrl-C clearing the line.
#pragma once

#include <string>
#include <vector>

#include "completion.h"

namespace halvik_cli {

class LineEditor {
public:
    struct Line {
        std::string text;
        bool end = false;        // Ctrl-D, or the end of input
        bool cancelled = false;  // Ctrl-C cleared the line
    };

    // What Tab offers comes from `source` (see CompletionsFor).
    explicit LineEditor(CompletionSource source);
    ~LineEditor();  // saves the history
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    Line Read(const std::string& prompt);
    void Remember(const std::string& text);

private:
    std::string history_path_;
};

}  // namespace halvik_cli
