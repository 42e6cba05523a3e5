// The thumbnail disk cache: a 256 hit among 1,000 entries, and a cold 256 request (decode and
// store) against a warm one (a hit) for the same camera-sized JPEG.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_jpeg.hpp"
#include "image/thumbnail_cache.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tolvanex::DecodedImage;
using tolvanex::ThumbnailCache;

namespace {

// 1,000 photos whose 256 thumbnails (256 x 171, as from a 3:2 camera) are all in the cache.
struct WarmCache {
    tolvanex::testing::TempDir dir;
    const fs::path& folder = dir.path();
    // The cache lives under <temp>/cache/v2, beside the photos.
    ThumbnailCache cache{folder / "cache" / "v2"};
    std::vector<fs::path> photos;

    WarmCache() {
        // The cache folder is created up front so that write_cache_file has somewhere to put its
        // entries.
        fs::create_directories(cache.dir);
        // A flat grey RGBA thumbnail (256 * 171 * 4 bytes of 0x80) with reduced set, which a hit
        // is later expected to return.
        DecodedImage thumbnail{256, 171, std::vector<std::uint8_t>(256 * 171 * 4, 0x80), true};
        for (int i = 0; i < 1000; ++i) {
            const fs::path photo = folder / ("IMG_" + std::to_string(i) + ".jpg");
            // Each photo gets distinct contents by appending its index.
            std::ofstream(photo) << "a photo that a hit never decodes " << i;
            const auto file = tolvanex::thumbnail_cache_key(cache, photo, 256);
            // A missing key or a truthy result from write_cache_file aborts the setup; each entry
            // goes through entry.tmp before it reaches its key's path.
            if (!file || tolvanex::write_cache_file(folder / "entry.tmp", thumbnail, *file)) std::abort();
            photos.push_back(photo);
        }
    }
};

// One camera-sized JPEG.
struct CameraJpeg {
    tolvanex::testing::TempDir dir;
    fs::path photo = dir.write("DSC_0001.JPG", bench::camera_jpeg());
};

void BM_CacheHit256Of1000(benchmark::State& state) {
    // Static, so the 1,000 entries are written once and shared by every run of this benchmark.
    static WarmCache warm;
    std::size_t next = 0;
    for (auto _ : state) {
        auto image = tolvanex::cached_thumbnail(warm.cache, warm.photos[next], 256);
        if (!image || !image->reduced) state.SkipWithError("not a hit");
        benchmark::DoNotOptimize(image);
        // Cycles through 0 to 999 and wraps, so consecutive iterations read different entries.
        next = (next + 1) % warm.photos.size();
    }
}
BENCHMARK(BM_CacheHit256Of1000)->Unit(benchmark::kMillisecond);

CameraJpeg& camera_jpeg() {
    // Built on the first call only, so the cold and warm benchmarks share one generated JPEG.
    static CameraJpeg jpeg;
    return jpeg;
}

void BM_Cold256CameraJpeg(benchmark::State& state) {
    const tolvanex::testing::TempDir dir;
    ThumbnailCache cache(dir / "v2");
    for (auto _ : state) {
        // Untimed: the cache file is deleted and the index is reset so the timed call must decode
        // and store again.
        state.PauseTiming();
        if (const auto file = tolvanex::thumbnail_cache_key(cache, camera_jpeg().photo, 256)) fs::remove(*file);
        cache.index.reset();
        state.ResumeTiming();
        auto image = tolvanex::cached_thumbnail(cache, camera_jpeg().photo, 256);
        if (!image) state.SkipWithError(image.error().c_str());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Cold256CameraJpeg)->Unit(benchmark::kMillisecond);

void BM_Warm256CameraJpeg(benchmark::State& state) {
    const tolvanex::testing::TempDir dir;
    ThumbnailCache cache(dir / "v2");
    // This first untimed call stores the entry, so every timed call is a hit.
    if (!tolvanex::cached_thumbnail(cache, camera_jpeg().photo, 256)) state.SkipWithError("decode failed");
    for (auto _ : state) {
        auto image = tolvanex::cached_thumbnail(cache, camera_jpeg().photo, 256);
        if (!image || !image->reduced) state.SkipWithError("not a hit");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Warm256CameraJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
