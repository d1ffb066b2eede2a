// A snapshot as one HDF5 file: what the JSON data file holds, in the
// layout of the waveform files (tools/README.md gives it in full).
#pragma once

#include <string>
#include <vector>

#include "snapshot_json.h"

namespace halvik_cli {

// Where the snapshot was taken and when it ended (ISO 8601 in UTC).
struct SnapshotSource {
    std::string server;
    std::string fetched;
};

// "" when `path` may be written: a new file, or any file with `overwrite`.
std::string CheckHdf5Snapshot(const std::string& path, bool overwrite);

// Writes the whole file, under a temporary name first. What the layout
// cannot hold (a field without a name) is left out and named in *notes.
std::string WriteHdf5Snapshot(const std::string& path, const Snapshot& snapshot, const SnapshotSource& source,
                              bool overwrite, std::vector<std::string>* notes);

}  // namespace halvik_cli
