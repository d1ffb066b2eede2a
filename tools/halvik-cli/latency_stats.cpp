/*
 * Sorts a copy of the times and picks measured values by rank, without interpolating.
 */
#include "latency_stats.h"

#include <algorithm>
#include <cmath>

namespace halvik_cli {
namespace {

double Rank(const std::vector<double>& sorted, double percent) {
    const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    // Ranks count from 1: p50 of four times is rank 2, index 1. Needs a non-empty list, which
    // Summarise ensures.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

LatencySummary Summarise(std::vector<double> times) {
    LatencySummary s;
    s.count = times.size();
    if (times.empty()) return s;
    std::sort(times.begin(), times.end());
    s.min = times.front();
    s.p50 = Rank(times, 50);
    s.p90 = Rank(times, 90);
    s.p99 = Rank(times, 99);
    s.max = times.back();
    return s;
}

}  // namespace halvik_cli
