// waveform: the description, then every block with a progress bar on a
// terminal, then the CSV, the plot, the NPY and the HDF5 file, written only
// once all has come.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "npy_format.h"
#include "output_file.h"
#include "plot.h"
#include "plot_layout.h"
#include "progress.h"
#include "repeat.h"
#include "server_reads.h"
#include "time_text.h"
#include "wave_hdf5.h"
#include "wave_text.h"

namespace halvik_cli {
namespace {

// The device's name for the plot's title, from the device list; "" when
// the list has no such device or cannot be read (the title does without).
std::string DeviceName(Context& ctx, const WaveOptions& o) {
    std::vector<DeviceEntry> devices;
    std::vector<std::string> notes;
    if (o.plot.empty() || ReadDevices(ctx.session, &devices, &notes) != RC_OK) return {};
    for (const DeviceEntry& d : devices) {
        if ((d.id & 0xFF) == static_cast<unsigned char>(o.device[0])) return NameAndDescription(d.text).first;
    }
    return {};
}

// The NPY file's description beside it.
std::string NpyMetadataPath(const WaveOptions& o) { return o.npy.empty() ? std::string() : o.npy + ".json"; }

PlotInput Plot(const WaveOptions& o, const std::string& name, const WaveInfo& info,
               const std::vector<std::int32_t>& samples) {
    PlotInput plot;
    plot.title = PlotTitle(o.device, name, o.waveform);
    const std::string count = Counted(static_cast<long long>(samples.size()), "sample");
    std::string subtitle = count + " in " + Counted(info.blocks, "block");
    if (info.sample_interval > 0) {
        subtitle += " \u00B7 sample interval " + FormatTime(info.sample_interval);
    } else {
        subtitle += " \u00B7 no sample interval given: plotted by sample index";
    }
    plot.subtitle = subtitle + " \u00B7 " + std::to_string(info.bits) + " bits";
    plot.sample_interval = info.sample_interval;
    plot.trigger = info.trigger;
    plot.samples = samples;
    plot.scaled = o.scaled;
    plot.scale = info.scale;
    plot.offset = info.offset;
    plot.unit = o.unit;
    return plot;
}

// 0.5 with unit "V" gives "0.5 V"; with an empty unit it gives "0.5", without a trailing space.
std::string WithUnit(double value, const std::string& unit) { return Real(value) + (unit.empty() ? "" : " " + unit); }

void Report(const Context& ctx, const WaveOptions& o, const WaveSource& source, const WaveInfo& info,
            const std::vector<std::int32_t>& samples) {
    const std::vector<double> scaled = o.scaled ? ScaledValues(samples, info) : std::vector<double>();
    if (ctx.json) {
        Json out = WaveJson(source, info);
        out["samples"] = samples;
        if (o.scaled) out["scaled"] = scaled;
        if (!o.unit.empty()) out["unit"] = o.unit;
        const std::pair<const char*, const std::string*> files[] = {
            {"csv", &o.csv}, {"plot", &o.plot}, {"npy", &o.npy}, {"hdf5", &o.hdf5}};
        for (const auto& [key, path] : files) {
            if (!path->empty()) out[key] = *path;
        }
        PrintJson(out);
        return;
    }
    // With the CSV on stdout, the summary keeps out of its way.
    FILE* to = o.csv == "-" ? stderr : stdout;
    std::fprintf(to, "device %s, waveform %d: %s in %s\n", o.device.c_str(), o.waveform,
                 Counted(static_cast<long long>(samples.size()), "sample").c_str(),
                 Counted(info.blocks, "block").c_str());
    std::fprintf(to, "%s", InfoText(info).c_str());
    if (!samples.empty()) {
        const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
        std::fprintf(to, "values: min %d, max %d\n", *lo, *hi);
    }
    if (!scaled.empty()) {
        const auto [lo, hi] = std::minmax_element(scaled.begin(), scaled.end());
        std::fprintf(to, "scaled: min %s, max %s (offset + scale x count)\n", WithUnit(*lo, o.unit).c_str(),
                     WithUnit(*hi, o.unit).c_str());
    }
    if (!o.csv.empty() && o.csv != "-") std::fprintf(to, "csv:  %s\n", o.csv.c_str());
    if (!o.plot.empty()) std::fprintf(to, "plot: %s\n", o.plot.c_str());
    if (!o.npy.empty()) std::fprintf(to, "npy:  %s (described in %s)\n", o.npy.c_str(), NpyMetadataPath(o).c_str());
    if (!o.hdf5.empty()) std::fprintf(to, "hdf5: %s (/%s)\n", o.hdf5.c_str(), WaveGroupPath(source).c_str());
}

// The output options, checked before anything is fetched.
std::string CheckOutputs(const Context& ctx, const WaveOptions& o, PlotFormat* format, int* exit_code) {
    *exit_code = kExitUsage;
    if (!o.plot.empty() && !PlotFormatFor(o.plot, format)) {
        return "--plot needs a file name ending in .svg, .png or .pdf, not '" + o.plot + "'";
    }
    if (o.csv == "-" && ctx.json) return "--csv - and --json would both write to standard output";
    if (o.hdf5 == "-" || o.npy == "-") return "--hdf5 and --npy need a file name: they cannot go to standard output";
    const std::string same = SameFileText({{"--csv", o.csv},
                                           {"--plot", o.plot},
                                           {"--npy", o.npy},
                                           {"the NPY's description", NpyMetadataPath(o)},
                                           {"--hdf5", o.hdf5}});
    if (!same.empty()) return same;
    *exit_code = kExitData;
    for (const std::string& path : {o.csv, o.plot, o.npy, NpyMetadataPath(o)}) {
        if (path.empty()) continue;
        if (std::string error = CheckWritable(path, o.overwrite); !error.empty()) return error;
    }
    if (o.hdf5.empty()) return {};
    return CheckHdf5Waveform(o.hdf5, WaveSource{o.device, o.waveform, "", "", 0}, o.overwrite);
}

std::string WriteNpy(const WaveOptions& o, const WaveSource& source, const WaveInfo& info,
                     const std::vector<std::int32_t>& samples) {
    Json description = WaveJson(source, info);
    description["dtype"] = o.scaled ? "float64" : "int32";
    description["values"] = o.scaled ? "offset + scale x count" : "counts";
    if (!o.unit.empty()) description["unit"] = o.unit;
    description["halvik_version"] = HalvikVersion();
    const std::string npy = o.scaled ? NpyFile(ScaledValues(samples, info)) : NpyFile(samples);
    if (std::string error = WriteOutput(o.npy, npy, o.overwrite); !error.empty()) return error;
    return WriteOutput(NpyMetadataPath(o), description.dump(2) + "\n", o.overwrite);
}

std::string WriteOutputs(const WaveOptions& o, const WaveSource& source, const std::string& name, const WaveInfo& info,
                         PlotFormat format, const std::vector<std::int32_t>& samples) {
    if (!o.csv.empty()) {
        const ScaledColumn column{o.scaled ? ScaledValues(samples, info) : std::vector<double>(), o.unit};
        const std::string csv = Csv(samples, info.sample_interval, o.scaled ? &column : nullptr);
        if (std::string error = WriteOutput(o.csv, csv, o.overwrite); !error.empty()) return error;
    }
    if (!o.plot.empty()) {
        std::string error;
        const std::string drawing = RenderPlot(Plot(o, name, info, samples), format, &error);
        if (!error.empty()) return "cannot draw " + o.plot + ": " + error;
        if (error = WriteOutput(o.plot, drawing, o.overwrite); !error.empty()) return error;
    }
    if (!o.npy.empty()) {
        if (std::string error = WriteNpy(o, source, info, samples); !error.empty()) return error;
    }
    if (o.hdf5.empty()) return {};
    return WriteHdf5Waveform(o.hdf5, source, info, samples, {o.unit, o.scaled}, o.overwrite);
}

// The options with "{n}" in the file names read as this run's number.
WaveOptions ForThisRun(const WaveOptions& given) {
    WaveOptions o = given;
    for (std::string* path : {&o.csv, &o.plot, &o.hdf5, &o.npy}) *path = ForRun(*path, CurrentRun());
    return o;
}

}  // namespace

int RunWaveform(Context& ctx, const WaveOptions& given) {
    const WaveOptions o = ForThisRun(given);
    PlotFormat format = PlotFormat::kSvg;
    int problem_code = kExitOk;
    if (std::string problem = CheckOutputs(ctx, o, &format, &problem_code); !problem.empty()) {
        return Problem(ctx, "waveform", problem, problem_code);
    }
    if (int rc = EnsureConnected(ctx, "waveform")) return rc;
    WaveInfo info;
    std::vector<std::int32_t> samples;
    WaveformFetch fetch;
    {
        Progress progress;
        fetch = FetchWholeWaveform(ctx.session, o.device[0], o.waveform, &info, &samples,
                                   [&progress](std::int32_t done, std::int32_t blocks, std::int32_t stored) {
                                       progress.Show(Bar(done, blocks) + std::to_string(done) + "/" +
                                                     std::to_string(blocks) + " blocks, " + std::to_string(stored) +
                                                     " samples");
                                   });
    }
    if (!fetch.described) return Fail(ctx, "waveform", fetch.code);
    if (fetch.out_of_memory) return Problem(ctx, "waveform", NoRoomText(info.blocks), kExitData);
    if (fetch.code != RC_OK) {
        return Fail(ctx, Doing("waveform", "block " + std::to_string(fetch.blocks_done + 1)), fetch.code);
    }
    const WaveSource source{o.device, o.waveform, ctx.Where(), UtcNow(), fetch.first_block_size};
    if (std::string error = WriteOutputs(o, source, DeviceName(ctx, o), info, format, samples); !error.empty()) {
        return Problem(ctx, "waveform", error, kExitData);
    }
    Report(ctx, o, source, info, samples);
    return kExitOk;
}

}  // namespace halvik_cli
