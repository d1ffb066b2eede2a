// Writing a waveform of four million 32-bit samples as the halvik command
// line writes it, each file whole to the disk (synced) under a temporary
// name and renamed: HDF5 (counts and time; and the values too), NPY, and
// CSV beside them. The files go to HALVIK_BENCH_FOLDER, else the system's
// temporary folder; each is removed after its iteration.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "npy_format.h"
#include "output_file.h"
#include "wave_hdf5.h"
#include "wave_text.h"

namespace {

constexpr std::size_t kSamples = 4'000'000;

const std::vector<std::int32_t>& Samples() {
    static const std::vector<std::int32_t> samples = [] {
        std::mt19937 random(7);
        std::uniform_int_distribution<std::int32_t> value(-(1 << 23), (1 << 23) - 1);
        std::vector<std::int32_t> out(kSamples);
        for (std::int32_t& s : out) s = value(random);
        return out;
    }();
    return samples;
}

halvik_cli::WaveInfo Info() {
    halvik_cli::WaveInfo info;
    info.sample_interval = 1e-6;
    info.sample_count = static_cast<std::int32_t>(kSamples);
    info.scale = 1.0 / (1 << 23);
    info.bits = 24;
    info.trigger = 1000;
    info.blocks = 3907;
    return info;
}

std::string PathFor(const char* name) {
    const char* folder = std::getenv("HALVIK_BENCH_FOLDER");
    const std::filesystem::path base = folder != nullptr ? folder : std::filesystem::temp_directory_path();
    return (base / (std::string("halvik-bench-") + std::to_string(::getpid()) + "-" + name)).string();
}

// Times `write` of the file at path, then removes it outside the timing.
template <typename Write>
void Measure(benchmark::State& state, const char* name, Write write) {
    const std::string path = PathFor(name);
    Samples();  // made before the timing
    for (auto _ : state) {
        if (std::string error = write(path); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(std::filesystem::file_size(path)));
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
}

void BM_WriteHdf5(benchmark::State& state) {
    const halvik_cli::WaveSource source{"A", 1, "127.0.0.1:6340", "2024-05-17T14:03:12Z", 1024};
    const bool scaled = state.range(0) != 0;
    Measure(state, "w.h5", [&](const std::string& path) {
        return halvik_cli::WriteHdf5Waveform(path, source, Info(), Samples(), {"V", scaled}, false);
    });
}
BENCHMARK(BM_WriteHdf5)->ArgName("scaled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteNpy(benchmark::State& state) {
    Measure(state, "w.npy",
            [](const std::string& path) { return halvik_cli::WriteOutput(path, halvik_cli::NpyFile(Samples())); });
}
BENCHMARK(BM_WriteNpy)->Unit(benchmark::kMillisecond);

void BM_WriteCsv(benchmark::State& state) {
    Measure(state, "w.csv",
            [](const std::string& path) { return halvik_cli::WriteOutput(path, halvik_cli::Csv(Samples(), 1e-6)); });
}
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
