// waveform: the description, then every block with a progress bar on a
// terminal, then the CSV and the plot, written only once all has come.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "output_file.h"
#include "plot.h"
#include "plot_layout.h"
#include "progress.h"
#include "server_reads.h"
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

std::string WithUnit(double value, const std::string& unit) { return Real(value) + (unit.empty() ? "" : " " + unit); }

void Report(const Context& ctx, const WaveOptions& o, const WaveInfo& info, const std::vector<std::int32_t>& samples) {
    const std::vector<double> scaled = o.scaled ? ScaledValues(samples, info) : std::vector<double>();
    if (ctx.json) {
        Json out = {{"device", o.device}, {"waveform", o.waveform}, {"info", InfoJson(info)}, {"samples", samples}};
        if (o.scaled) out["scaled"] = scaled;
        if (!o.unit.empty()) out["unit"] = o.unit;
        if (!o.csv.empty()) out["csv"] = o.csv;
        if (!o.plot.empty()) out["plot"] = o.plot;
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
}

// The output options, checked before anything is fetched.
std::string CheckOutputs(const Context& ctx, const WaveOptions& o, PlotFormat* format, int* exit_code) {
    *exit_code = kExitUsage;
    if (!o.plot.empty() && !PlotFormatFor(o.plot, format)) {
        return "--plot needs a file name ending in .svg, .png or .pdf, not '" + o.plot + "'";
    }
    if (o.csv == "-" && ctx.json) return "--csv - and --json would both write to standard output";
    if (!o.csv.empty() && !o.plot.empty() && SameFile(o.csv, o.plot)) {
        return "--csv and --plot name the same file, " + o.plot + "; give each a file of its own";
    }
    *exit_code = kExitData;
    for (const std::string* path : {&o.csv, &o.plot}) {
        if (path->empty()) continue;
        if (std::string error = CheckWritable(*path); !error.empty()) return error;
    }
    return {};
}

std::string WriteOutputs(const WaveOptions& o, const std::string& name, const WaveInfo& info, PlotFormat format,
                         const std::vector<std::int32_t>& samples) {
    if (!o.csv.empty()) {
        const ScaledColumn column{o.scaled ? ScaledValues(samples, info) : std::vector<double>(), o.unit};
        const std::string csv = Csv(samples, info.sample_interval, o.scaled ? &column : nullptr);
        if (std::string error = WriteOutput(o.csv, csv); !error.empty()) return error;
    }
    if (o.plot.empty()) return {};
    std::string error;
    const std::string drawing = RenderPlot(Plot(o, name, info, samples), format, &error);
    if (!error.empty()) return "cannot draw " + o.plot + ": " + error;
    return WriteOutput(o.plot, drawing);
}

}  // namespace

int RunWaveform(Context& ctx, const WaveOptions& o) {
    PlotFormat format = PlotFormat::kSvg;
    int problem_code = kExitOk;
    if (std::string problem = CheckOutputs(ctx, o, &format, &problem_code); !problem.empty()) {
        return Problem(ctx, "waveform", problem, problem_code);
    }
    if (int rc = EnsureConnected(ctx, "waveform")) return rc;
    const char device = o.device[0];
    WaveInfo info;
    if (const std::int32_t rc = ReadWaveInfo(ctx.session, device, o.waveform, &info); rc != RC_OK) {
        return Fail(ctx, "waveform", rc);
    }
    std::vector<std::int32_t> samples;
    WaveformFetch fetch;
    {
        Progress progress;
        progress.Show(Bar(0, info.blocks) + "0/" + std::to_string(info.blocks) + " blocks");
        fetch =
            FetchWaveform(ctx.session, device, o.waveform, info.blocks, &samples,
                          [&progress](std::int32_t done, std::int32_t blocks, std::int32_t stored) {
                              progress.Show(Bar(done, blocks) + std::to_string(done) + "/" + std::to_string(blocks) +
                                            " blocks, " + std::to_string(stored) + " samples");
                          });
    }
    if (fetch.out_of_memory) return Problem(ctx, "waveform", NoRoomText(info.blocks), kExitData);
    if (fetch.code != RC_OK) {
        return Fail(ctx, Doing("waveform", "block " + std::to_string(fetch.blocks_done + 1)), fetch.code);
    }
    if (std::string error = WriteOutputs(o, DeviceName(ctx, o), info, format, samples); !error.empty()) {
        return Problem(ctx, "waveform", error, kExitData);
    }
    Report(ctx, o, info, samples);
    return kExitOk;
}

}  // namespace halvik_cli
