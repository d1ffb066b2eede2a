// A waveform in an HDF5 file, in the NeXus way that viewers plot without
// being told how: a group per waveform, /DEVICE/NUMBER, of class NXdata
// whose signal is `counts` over the axis `time` (tools/README.md gives the
// layout attribute by attribute).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hdf5_writer.h"
#include "records.h"

namespace halvik_cli {

struct WaveFileOptions {
    std::string unit;     // of the physical values; "" for none
    bool scaled = false;  // also the values offset + scale x count
};

// "A/1": where a waveform's group lies in the file.
std::string WaveGroupPath(const WaveSource& source);

// "" when a device's identifier can name a group; else why not.
std::string GroupNameProblem(const std::string& device);

// Before the fetch: "" when the waveform's group can go into `path` (a new
// file, or an HDF5 file without that group, or with it when `overwrite`),
// else why not ("out.h5 already holds /A/1; give --overwrite to replace it").
std::string CheckHdf5Waveform(const std::string& path, const WaveSource& source, bool overwrite);

// Writes the waveform's group into the file, made when missing; the
// file's other groups stay. The whole file is written beside the old one
// and renamed over it once whole: a failure leaves the old file as it was.
std::string WriteHdf5Waveform(const std::string& path, const WaveSource& source, const WaveInfo& info,
                              const std::vector<std::int32_t>& samples, const WaveFileOptions& options, bool overwrite);

// The layout's parts, for the snapshot too: the root's attributes, a
// device's group, and a waveform's group in it.
void WriteRootAttributes(H5Writer& writer, hid_t file);
H5Handle DeviceGroup(H5Writer& writer, hid_t file, const std::string& device);
void WriteWaveGroup(H5Writer& writer, hid_t device, const WaveSource& source, const WaveInfo& info,
                    const std::vector<std::int32_t>& samples, const WaveFileOptions& options);

// "halvik 1.6.0": the program that wrote the file.
std::string Creator();
// "1.6.0".
std::string HalvikVersion();

}  // namespace halvik_cli
