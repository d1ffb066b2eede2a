// Data sets from JSON files (the format is described in tools/README.md).
#pragma once

#include <string>
#include <string_view>

#include "model.h"

namespace durvex {

// The samples a data file may hold in all its waveforms, unless told otherwise.
inline constexpr long long kDefaultSampleBudget = 64'000'000;

// Parse and validate; on failure *error says where and what, *data is left
// as it was. A file whose waveforms hold more than sample_budget samples in
// all is refused before any is stored.
bool ParseDataSet(std::string_view json, DataSet* data, std::string* error,
                  long long sample_budget = kDefaultSampleBudget);
bool LoadDataFile(const std::string& path, DataSet* data, std::string* error,
                  long long sample_budget = kDefaultSampleBudget);

}  // namespace durvex
