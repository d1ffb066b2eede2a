// waveform: the description, then every block with a progress bar on a
// terminal, then the CSV and the plot.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "commands.h"
#include "halvik.h"
#include "svg_plot.h"

namespace halvik_cli {
namespace {

// Any block fits: a reply holds at most 16382 characters and a sample takes
// at least one digit.
constexpr std::int32_t kBlockCapacity = HALVIK_RESPONSE_LIMIT;

struct WaveInfo {
  double interval = 0;  // info value 1; our servers send the sample interval here
  std::int32_t info2 = 0;
  double info3 = 0, info4 = 0;
  std::int32_t info5 = 0, info6 = 0;
  std::int32_t blocks = 0;
};

class Progress {
 public:
  explicit Progress(std::int32_t total) : total_(total), shown_(::isatty(STDERR_FILENO) == 1 && total > 0) {}
  void Update(std::int32_t done, std::size_t samples) const {
    if (!shown_) return;
    const int width = 30;
    const int filled = static_cast<int>(static_cast<long long>(width) * done / total_);
    std::fprintf(stderr, "\r[%s%s] %d/%d blocks, %zu samples", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(width - filled), '.').c_str(), done, total_, samples);
    std::fflush(stderr);
  }
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  std::int32_t total_;
  bool shown_;
};

std::int32_t FetchBlocks(char device, std::int32_t waveform, std::int32_t blocks, std::vector<std::int16_t>* out,
                         std::int32_t* failedBlock) {
  Progress progress(blocks);
  std::vector<std::int16_t> buffer(kBlockCapacity);
  progress.Update(0, 0);
  for (std::int32_t k = 1; k <= blocks; ++k) {
    std::int32_t count = 0;
    const std::int32_t rc = halvik_DEV_GET_WAVEBLOCK(device, waveform, k, buffer.data(), kBlockCapacity, &count);
    if (rc != RC_OK) {
      *failedBlock = k;
      return rc;
    }
    out->insert(out->end(), buffer.begin(), buffer.begin() + count);
    progress.Update(k, out->size());
  }
  return RC_OK;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.close();
  if (!file) std::fprintf(stderr, "halvik: cannot write %s\n", path.c_str());
  return static_cast<bool>(file);
}

std::string Csv(const WaveInfo& info, const std::vector<std::int16_t>& samples) {
  const bool timed = info.interval > 0;
  std::string csv = timed ? "index,time_s,value\n" : "index,value\n";
  char line[80];
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (timed) {
      std::snprintf(line, sizeof line, "%zu,%.9g,%d\n", i, static_cast<double>(i) * info.interval, samples[i]);
    } else {
      std::snprintf(line, sizeof line, "%zu,%d\n", i, samples[i]);
    }
    csv += line;
  }
  return csv;
}

std::string Blocks(std::int32_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); }

std::string Describe(const WaveInfo& info) {
  char text[200];
  std::snprintf(text, sizeof text, "%.9g : %d : %.9g : %.9g : %d : %d", info.interval, info.info2, info.info3,
                info.info4, info.info5, info.info6);
  return text;
}

PlotInput Plot(const WaveOptions& o, const WaveInfo& info, const std::vector<std::int16_t>& samples) {
  PlotInput plot;
  plot.title = "Device " + o.device + " \u2014 waveform " + std::to_string(o.waveform);
  std::string subtitle = std::to_string(samples.size()) + " samples in " + Blocks(info.blocks);
  if (info.interval > 0) {
    const TimeUnit unit = PickTimeUnit(info.interval);
    char interval[64];
    std::snprintf(interval, sizeof interval, "%.6g %s", info.interval / unit.seconds, unit.name);
    subtitle += " \u00B7 sample interval " + std::string(interval) + " (first INFO value)";
  }
  plot.subtitle = subtitle;
  plot.sampleInterval = info.interval;
  plot.samples = samples;
  return plot;
}

void Report(const Context& ctx, const WaveOptions& o, const WaveInfo& info, const std::vector<std::int16_t>& samples) {
  if (ctx.json) {
    Json out = {{"device", o.device},
                {"waveform", o.waveform},
                {"info", {info.interval, info.info2, info.info3, info.info4, info.info5, info.info6}},
                {"blocks", info.blocks},
                {"sample_count", samples.size()},
                {"samples", samples}};
    if (!o.csv.empty()) out["csv"] = o.csv;
    if (!o.plot.empty()) out["plot"] = o.plot;
    PrintJson(out);
    return;
  }
  std::printf("device %s, waveform %d: %zu samples in %s\n", o.device.c_str(), o.waveform, samples.size(),
              Blocks(info.blocks).c_str());
  std::printf("info: %s\n", Describe(info).c_str());
  if (!samples.empty()) {
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    std::printf("values: min %d, max %d\n", *lo, *hi);
  }
  if (!o.csv.empty()) std::printf("csv:  %s\n", o.csv.c_str());
  if (!o.plot.empty()) std::printf("plot: %s\n", o.plot.c_str());
}

}  // namespace

int RunWaveform(Context& ctx, const WaveOptions& o) {
  if (int rc = EnsureConnected(ctx)) return rc;
  const char device = o.device[0];
  WaveInfo info;
  std::int32_t rc = halvik_DEV_GET_WAVEINFO(device, o.waveform, &info.interval, &info.info2, &info.info3, &info.info4,
                                            &info.info5, &info.info6, &info.blocks);
  if (rc != RC_OK) return Fail(ctx, "waveform", rc);
  std::vector<std::int16_t> samples;
  std::int32_t failedBlock = 0;
  rc = FetchBlocks(device, o.waveform, info.blocks, &samples, &failedBlock);
  if (rc != RC_OK) return Fail(ctx, "waveform block " + std::to_string(failedBlock), rc);
  if (!o.csv.empty() && !WriteFile(o.csv, Csv(info, samples))) return kExitData;
  if (!o.plot.empty() && !WriteFile(o.plot, RenderSvg(Plot(o, info, samples)))) return kExitData;
  Report(ctx, o, info, samples);
  return kExitOk;
}

}  // namespace halvik_cli
