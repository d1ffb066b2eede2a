// Data sets from JSON files (the format is described in tools/README.md).
#pragma once

#include <string>
#include <string_view>

#include "model.h"

namespace durvex {

// Parse and validate; on failure *error says where and what, *data is left as it was.
bool ParseDataSet(std::string_view json, DataSet* data, std::string* error);
bool LoadDataFile(const std::string& path, DataSet* data, std::string* error);

}  // namespace durvex
