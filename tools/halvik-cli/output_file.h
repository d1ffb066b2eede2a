// Writing an output file whole, or saying why it cannot be written.
#pragma once

#include <string>
#include <vector>

namespace halvik_cli {

// "-" is standard output. Returns "" or the error with the system's reason
// ("cannot write out/a.csv: No such file or directory"). A file is written
// under a temporary name and renamed once whole, so a failed write leaves
// none; unless `replace`, a file already there is left alone and the write
// fails. Devices and pipes (/dev/null) are written in place.
std::string WriteOutput(const std::string& path, const std::string& bytes, bool replace = false);

// A file's whole contents into *bytes; "" or the error with the system's
// reason ("cannot read out/w.h5: Permission denied").
std::string ReadFile(const std::string& path, std::string* bytes);

// Before a long fetch: "" when path can be created, or replaced with
// `replace`, else the error as WriteOutput would give it, or the refusal
// to write over a file ("out/w.csv exists; give --overwrite to replace it").
std::string CheckWritable(const std::string& path, bool replace = false);

// The refusal for a file that exists, with what to do about it.
std::string ExistsText(const std::string& path);

// Whether two output paths name one file, written differently
// ("out/w.svg", "./out/../out/w.svg") or through a link; "-" is only "-".
bool SameFile(const std::string& a, const std::string& b);

// The first two of `paths` that name one file, as "a" and "b" in
// "--csv and --plot name the same file"; "" when each is a file of its own.
// Each entry is the option's name and its path; empty paths are skipped.
std::string SameFileText(const std::vector<std::pair<std::string, std::string>>& paths);

// A file name for run `run` of a repeated command: "{n}" stands for the
// run's number ("w{n}.csv" is "w3.csv" in the third run).
std::string ForRun(const std::string& name, int run);

}  // namespace halvik_cli
