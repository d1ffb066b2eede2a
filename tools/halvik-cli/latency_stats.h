// Round-trip times summed up: the smallest, the percentiles, the largest.
#pragma once

#include <cstddef>
#include <vector>

namespace halvik_cli {

struct LatencySummary {
    std::size_t count = 0;
    double min = 0, p50 = 0, p90 = 0, p99 = 0, max = 0;
};

// By the nearest rank: p50 of 1..10 is 5, p90 is 9, p99 is 10. All zero
// for no times.
LatencySummary Summarise(std::vector<double> times);

}  // namespace halvik_cli
