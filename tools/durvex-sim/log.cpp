#include "log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace durvex {
namespace {
std::atomic<bool> gQuiet{false};
std::mutex gStderr;
}  // namespace

void SetQuiet(bool quiet) { gQuiet = quiet; }

void LogLine(const std::string& text) {
  if (gQuiet) return;
  const std::string line = "durvex-sim: " + text + "\n";
  const std::lock_guard<std::mutex> lock(gStderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace durvex
