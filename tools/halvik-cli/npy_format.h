// numpy's own file format (.npy, version 1.0) for one-dimensional arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvik_cli {

// The whole file: the header, then the values little-endian ('<i4', '<f8').
std::string NpyFile(const std::vector<std::int32_t>& values);
std::string NpyFile(const std::vector<double>& values);

}  // namespace halvik_cli
