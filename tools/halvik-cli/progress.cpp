/*
 * Draws and erases one stderr line, sharing a flag that Show sets and EndProgressLine clears, so a
 * second call to end the line writes nothing.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace halvik_cli {
namespace {

bool g_line_on_screen = false;

}  // namespace

Progress::Progress() : shown_(::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { EndProgressLine(); }

void Progress::Show(const std::string& text) {
    if (!shown_) return;
    g_line_on_screen = true;
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
}

void EndProgressLine() {
    if (!g_line_on_screen) return;
    g_line_on_screen = false;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

std::string Bar(long long done, long long total) {
    constexpr long long kWidth = 30;
    // For 7 of 20, 30 * 7 / 20 gives 10 '#' and 20 '.'. The clamp keeps both lengths within 0 to
    // 30, and a total of 0 or less draws an empty bar.
    const long long filled = total > 0 ? std::clamp(kWidth * done / total, 0LL, kWidth) : 0;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] ";
}

}  // namespace halvik_cli
