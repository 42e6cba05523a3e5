// The thumbnail disk cache: a 256 hit among 1,000 entries, and a cold 256 request (decode and
// store) against a warm one (a hit) for the same camera-sized JPEG.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "thumbnail_cache.hpp"

namespace fs = std::filesystem;
using tolvanex::DecodedImage;
using tolvanex::ThumbnailCache;

namespace {

fs::path fresh_folder(const char* name) {
    std::string pattern = (fs::temp_directory_path() / name).string() + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// 1,000 photos whose 256 thumbnails (256 x 171, as from a 3:2 camera) are all in the cache.
struct WarmCache {
    fs::path folder = fresh_folder("tolvanex-cache-bench");
    ThumbnailCache cache{folder / "cache" / "v2"};
    std::vector<fs::path> photos;

    WarmCache() {
        fs::create_directories(cache.dir);
        DecodedImage thumbnail{256, 171, std::vector<std::uint8_t>(256 * 171 * 4, 0x80), true};
        for (int i = 0; i < 1000; ++i) {
            const fs::path photo = folder / ("IMG_" + std::to_string(i) + ".jpg");
            std::ofstream(photo) << "a photo that a hit never decodes " << i;
            const auto file = tolvanex::thumbnail_cache_key(cache, photo, 256);
            if (!file || tolvanex::write_cache_file(folder / "entry.tmp", thumbnail, *file)) std::abort();
            photos.push_back(photo);
        }
    }
    ~WarmCache() { fs::remove_all(folder); }
};

// A 6000 x 4000 JPEG of smooth gradients with some texture, quality 90.
struct CameraJpeg {
    fs::path folder = fresh_folder("tolvanex-jpeg-bench");
    fs::path photo = folder / "DSC_0001.JPG";

    CameraJpeg() {
        const int width = 6000, height = 4000;
        std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                unsigned char* p = rgb.data() + (std::size_t{static_cast<unsigned>(y)} * width + x) * 3;
                const unsigned noise = (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u) >> 27;
                p[0] = static_cast<unsigned char>(x * 255 / width + noise);
                p[1] = static_cast<unsigned char>(y * 255 / height + noise);
                p[2] = static_cast<unsigned char>((x + y) % 256);
            }
        }
        tjhandle handle = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) != 0) {
            std::abort();
        }
        std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), static_cast<long>(size));
        tjFree(jpeg);
        tjDestroy(handle);
    }
    ~CameraJpeg() { fs::remove_all(folder); }
};

void BM_CacheHit256Of1000(benchmark::State& state) {
    static WarmCache warm;
    std::size_t next = 0;
    for (auto _ : state) {
        auto image = tolvanex::cached_thumbnail(warm.cache, warm.photos[next], 256);
        if (!image || !image->reduced) state.SkipWithError("not a hit");
        benchmark::DoNotOptimize(image);
        next = (next + 1) % warm.photos.size();
    }
}
BENCHMARK(BM_CacheHit256Of1000)->Unit(benchmark::kMillisecond);

CameraJpeg& camera_jpeg() {
    static CameraJpeg jpeg;
    return jpeg;
}

void BM_Cold256CameraJpeg(benchmark::State& state) {
    const fs::path dir = fresh_folder("tolvanex-cold-bench");
    ThumbnailCache cache(dir / "v2");
    for (auto _ : state) {
        state.PauseTiming();
        if (const auto file = tolvanex::thumbnail_cache_key(cache, camera_jpeg().photo, 256)) fs::remove(*file);
        cache.index.reset();
        state.ResumeTiming();
        auto image = tolvanex::cached_thumbnail(cache, camera_jpeg().photo, 256);
        if (!image) state.SkipWithError(image.error().c_str());
        benchmark::DoNotOptimize(image);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Cold256CameraJpeg)->Unit(benchmark::kMillisecond);

void BM_Warm256CameraJpeg(benchmark::State& state) {
    const fs::path dir = fresh_folder("tolvanex-warm-bench");
    ThumbnailCache cache(dir / "v2");
    if (!tolvanex::cached_thumbnail(cache, camera_jpeg().photo, 256)) state.SkipWithError("decode failed");
    for (auto _ : state) {
        auto image = tolvanex::cached_thumbnail(cache, camera_jpeg().photo, 256);
        if (!image || !image->reduced) state.SkipWithError("not a hit");
        benchmark::DoNotOptimize(image);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Warm256CameraJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
