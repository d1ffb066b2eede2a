// The table printed after the run: each library case against its baseline.
#pragma once

#include <map>
#include <string>

namespace bench {

struct Result {
    double seconds = 0;  // real time per iteration
    std::map<std::string, double> counters;
};

// By benchmark function name.
using Results = std::map<std::string, Result>;

void PrintSummary(const Results& results);

}  // namespace bench
