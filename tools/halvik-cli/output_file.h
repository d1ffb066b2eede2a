// Writing an output file whole, or saying why it cannot be written.
#pragma once

#include <string>

namespace halvik_cli {

// "-" is standard output. Returns "" or the error with the system's reason
// ("cannot write out/a.csv: No such file or directory"); a file cut short
// by a failed write is removed.
std::string WriteOutput(const std::string& path, const std::string& bytes);

// Before a long fetch: "" when path can be created or replaced, else the
// error as WriteOutput would give it.
std::string CheckWritable(const std::string& path);

// Whether two output paths name one file, written differently
// ("out/w.svg", "./out/../out/w.svg") or through a link; "-" is only "-".
bool SameFile(const std::string& a, const std::string& b);

}  // namespace halvik_cli
