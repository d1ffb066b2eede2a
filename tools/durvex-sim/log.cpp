/*
 * Writes prefixed messages to stderr unless quiet is set.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace durvex {
namespace {
std::atomic<bool> g_g_quiet{false};
std::mutex g_g_stderr;
}  // namespace

void SetQuiet(bool quiet) { g_g_quiet = quiet; }

void LogLine(const std::string& text) {
    if (g_g_quiet) return;
    // Built before the lock, so the mutex is held only for the write and flush.
    const std::string line = "durvex-sim: " + text + "\n";
    const std::lock_guard<std::mutex> lock(g_g_stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace durvex
