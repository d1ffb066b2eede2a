#include "wave_hdf5.h"

#include "output_file.h"
#include "pending_file.h"
#include "wave_text.h"

namespace halvik_cli {
namespace {

std::vector<double> Times(std::size_t count, double interval) {
    std::vector<double> times;
    times.reserve(count);
    for (std::size_t i = 0; i < count; ++i) times.push_back(static_cast<double>(i) * interval);
    return times;
}

}  // namespace

std::string HalvikVersion() { return HALVIK_CLI_VERSION; }

std::string Creator() { return "halvik " + HalvikVersion(); }

std::string WaveGroupPath(const WaveSource& source) {
    return Utf8(source.device) + "/" + std::to_string(source.number);
}

std::string GroupNameProblem(const std::string& device) {
    if (device != "/" && device != ".") return {};
    return "device '" + device + "' cannot name a group of an HDF5 file";
}

std::string CheckHdf5Waveform(const std::string& path, const WaveSource& source, bool overwrite) {
    if (std::string problem = GroupNameProblem(source.device); !problem.empty()) return problem;
    if (!HoldsFile(path)) return CheckWritable(path);
    if (std::string error = CheckWritable(path, true); !error.empty()) return error;
    if (!IsHdf5File(path)) return "cannot write " + path + ": it is a file of another kind than HDF5";
    const H5Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) return "cannot read " + path + " as an HDF5 file";
    if (!overwrite && HoldsLink(file.get(), WaveGroupPath(source))) {
        return path + " already holds /" + WaveGroupPath(source) + "; give --overwrite to replace it";
    }
    return {};
}

void WriteRootAttributes(H5Writer& w, hid_t file) {
    w.Text(file, "NX_class", "NXroot");
    w.Text(file, "creator", Creator());
}

H5Handle DeviceGroup(H5Writer& w, hid_t file, const std::string& device) {
    bool made = false;
    H5Handle group = w.Group(file, device, &made);
    if (made) w.Text(group.get(), "NX_class", "NXentry");
    return group;
}

void WriteWaveGroup(H5Writer& w, hid_t device, const WaveSource& source, const WaveInfo& info,
                    const std::vector<std::int32_t>& samples, const WaveFileOptions& o) {
    const bool timed = info.sample_interval > 0;
    const H5Handle group = w.NewGroup(device, std::to_string(source.number));
    const hid_t g = group.get();
    w.Text(g, "NX_class", "NXdata");
    w.Text(g, "signal", "counts");
    w.Text(g, "axes", timed ? "time" : ".");  // "." : no axis to plot against
    w.Text(g, "device", Utf8(source.device));
    w.Number(g, "waveform", source.number);
    w.Number(g, "sample_interval", info.sample_interval);
    w.Number(g, "sample_count", info.sample_count);
    w.Number(g, "trigger_sample", info.trigger);
    w.Number(g, "blocks", info.blocks);
    w.Number(g, "block_samples", source.block_samples);
    w.Text(g, "server", source.server);
    w.Text(g, "fetched", source.fetched);
    w.Text(g, "halvik_version", HalvikVersion());

    const H5Handle counts = w.Dataset(g, "counts", samples);
    w.Number(counts.get(), "scale", info.scale);
    w.Number(counts.get(), "offset", info.offset);
    w.Text(counts.get(), "units", o.unit.empty() ? "counts" : o.unit);
    w.Number(counts.get(), "bits", info.bits);
    w.Text(counts.get(), "long_name", "sample value");
    if (timed) {
        const H5Handle time = w.Dataset(g, "time", Times(samples.size(), info.sample_interval));
        w.Text(time.get(), "units", "s");
        w.Text(time.get(), "long_name", "time");
    }
    if (o.scaled) {
        const H5Handle values = w.Dataset(g, "values", ScaledValues(samples, info));
        if (!o.unit.empty()) w.Text(values.get(), "units", o.unit);
        w.Text(values.get(), "long_name", "offset + scale x count");
    }
}

namespace {

// About what a waveform's group takes in a file: its datasets.
std::size_t GroupBytes(std::size_t samples, const WaveFileOptions& o) {
    return samples * (sizeof(std::int32_t) + sizeof(double) * (o.scaled ? 2 : 1)) + (64 << 10);
}

// The group into an open file, whose every handle is closed on return, so
// that the file's close after it writes its last bytes.
void WriteInto(H5Writer& w, hid_t file, const std::string& path, const WaveSource& source, const WaveInfo& info,
               const std::vector<std::int32_t>& samples, const WaveFileOptions& options, bool overwrite) {
    const H5Handle device = DeviceGroup(w, file, Utf8(source.device));
    const std::string number = std::to_string(source.number);
    if (w.ok() && HoldsLink(device.get(), number)) {
        if (!overwrite) w.Fail(path + " already holds /" + WaveGroupPath(source) + "; give --overwrite to replace it");
        w.Run([&] { return H5Ldelete(device.get(), number.c_str(), H5P_DEFAULT); });
    }
    WriteWaveGroup(w, device.get(), source, info, samples, options);
}

}  // namespace

std::string WriteHdf5Waveform(const std::string& path, const WaveSource& source, const WaveInfo& info,
                              const std::vector<std::int32_t>& samples, const WaveFileOptions& options,
                              bool overwrite) {
    const bool existing = HoldsFile(path);
    std::string old;
    if (existing) {
        if (std::string error = ReadFile(path, &old); !error.empty()) return error;
    }
    std::string image;
    {
        H5Writer w(path);
        const std::size_t growth = GroupBytes(samples.size(), options);
        H5Handle file = existing ? w.OpenInMemory(old, growth) : w.CreateInMemory(growth);
        if (!existing) WriteRootAttributes(w, file.get());
        WriteInto(w, file.get(), path, source, info, samples, options, overwrite);
        image = w.Image(file.get());
        if (!w.ok()) return w.error();
    }
    return WriteOutput(path, image, existing);
}

}  // namespace halvik_cli
