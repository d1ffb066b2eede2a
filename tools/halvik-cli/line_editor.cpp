#include "line_editor.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <editline/readline.h>

#include "completion.h"
#include "interrupt.h"

namespace halvik_cli {
namespace {

// libedit's callbacks are plain functions, so their state lives here.
CompletionSource g_source;
std::vector<std::string> g_candidates;
bool g_cancelled = false;

// Reads keys itself so that Ctrl-C (a signal) ends the line at once, also
// when it comes while libedit is busy between two keys: it shows ^C and
// hands libedit a newline for a line that is then dropped.
int ReadKey(FILE*) {
    for (;;) {
        if (!WaitReadableUnlessInterrupted(STDIN_FILENO)) {
            ClearInterrupt();
            g_cancelled = true;
            std::fputs("^C", stdout);
            std::fflush(stdout);
            return '\n';
        }
        unsigned char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return EOF;
    }
}

char* NextCandidate(const char* text, int state) {
    static std::size_t next = 0;
    if (state == 0) next = 0;
    const std::size_t length = std::strlen(text);
    while (next < g_candidates.size()) {
        const std::string& word = g_candidates[next++];
        if (word.compare(0, length, text) == 0) return ::strdup(word.c_str());
    }
    return nullptr;
}

char** Complete(const char* text, int start, int) {
    bool handled = false;
    g_candidates =
        CompletionsFor(rl_line_buffer ? rl_line_buffer : "", static_cast<std::size_t>(start), g_source, &handled);
    if (!handled) return nullptr;
    rl_attempted_completion_over = 1;
    return rl_completion_matches(text, NextCandidate);
}

std::string HistoryPath() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.halvik_history" : std::string();
}

}  // namespace

LineEditor::LineEditor(CompletionSource source) : history_path_(HistoryPath()) {
    g_source = std::move(source);
    // Set before libedit starts: it must leave the signals to us.
    rl_catch_signals = 0;
    rl_getc_function = ReadKey;
    rl_readline_name = "halvik";
    rl_attempted_completion_function = Complete;
    using_history();
    if (!history_path_.empty()) read_history(history_path_.c_str());
}

LineEditor::~LineEditor() {
    if (!history_path_.empty()) write_history(history_path_.c_str());
}

LineEditor::Line LineEditor::Read(const std::string& prompt) {
    g_cancelled = false;
    char* raw = readline(prompt.c_str());
    Line line;
    line.cancelled = g_cancelled;
    if (!raw) {
        line.end = !g_cancelled;
        return line;
    }
    line.text = raw;
    std::free(raw);
    return line;
}

void LineEditor::Remember(const std::string& text) {
    if (text.find_first_not_of(" \t") != std::string::npos) add_history(text.c_str());
}

}  // namespace halvik_cli
