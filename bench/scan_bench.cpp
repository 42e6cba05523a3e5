// Lists a generated folder of 10,000 camera files (raw+JPEG pairs and single JPEGs) into photos.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/catalog.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

struct Folder {
    tolvanex::testing::TempDir dir;
    const fs::path& path = dir.path();
    Folder() {
        // 3,000 raw+JPEG pairs and 4,000 single JPEGs: 10,000 files, 7,000 photos.
        for (int i = 0; i < 3000; ++i) {
            std::ofstream(path / ("DSC_" + std::to_string(i) + ".NEF"));
            std::ofstream(path / ("DSC_" + std::to_string(i) + ".JPG"));
        }
        for (int i = 0; i < 4000; ++i) std::ofstream(path / ("IMG_" + std::to_string(i) + ".jpg"));
    }
};

void BM_ScanFolder10000(benchmark::State& state) {
    static Folder folder;
    for (auto _ : state) {
        auto groups = tolvanex::scan_folder(folder.path);
        if (!groups || groups->size() != 7000) state.SkipWithError("unexpected listing");
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(BM_ScanFolder10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
