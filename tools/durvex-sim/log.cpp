#include "log.h"

#include <cstdio>

namespace durvex {
namespace {
bool gQuiet = false;
}

void SetQuiet(bool quiet) { gQuiet = quiet; }

void LogLine(const std::string& text) {
  if (gQuiet) return;
  std::fprintf(stderr, "durvex-sim: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace durvex
