// Decodes a generated folder of camera-like 6000 x 4000 JPEGs (noise added so that each is 8 to
// 10 MB, every fourth with Orientation 6) at sizes 256, 800 and 0, on one thread and on four,
// next to bare libjpeg-turbo decodes of the same files at 1/8 and at full size.
// Usage: decode_bench [file count, default 12]
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_jpeg.hpp"
#include "bench_timing.hpp"
#include "image/decode.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Each generated photo is 24 MP, and the summary line prints these same sizes.
constexpr int width = 6000;
constexpr int height = 4000;

// Red follows x and green follows y, while blue stays near 128. Each pixel gets one xorshift noise
// value that all three channels share. The seed picks another noise sequence. `rotated` adds an
// EXIF block with Orientation 6.
std::string camera_like_jpeg(unsigned seed, bool rotated) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // state % 33 spans 0..32, so the noise is -16..16; a state of 40 gives 40 % 33 - 16 =
            // -9.
            const int noise = static_cast<int>(state % 33) - 16;
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // The clamp comes before narrowing: at x = 0 with noise -9, red would be -9 and would
            // wrap to 247 without it.
            p[0] = static_cast<unsigned char>(std::clamp(x * 255 / width + noise, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(y * 255 / height + noise, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(128 + noise, 0, 255));
        }
    }
    std::string bytes = bench::encode_jpeg(rgb, width, height, 92);
    // Offset 2 is just past the two-byte SOI marker, so the APP1 segment comes first in the file.
    if (rotated) bytes.insert(2, bench::exif_segment(bench::orientation_tiff(6)));
    return bytes;
}

// `name` heads a row of the table, and `run` decodes one file.
struct Mode {
    const char* name;
    std::function<void(const fs::path&)> run;
};

// Milliseconds per file, every file decoded `rounds` times, by `threads` threads at once.
std::vector<double> measure(const Mode& mode, const std::vector<fs::path>& files, int threads, int rounds) {
    // Every file is listed `rounds` times: 12 files and 2 rounds give 24 entries, each timed into
    // its own slot of `times`.
    std::vector<fs::path> work;
    for (int r = 0; r < rounds; ++r) work.insert(work.end(), files.begin(), files.end());
    std::vector<double> times(work.size());
    // The atomic fetch-and-add hands each index to exactly one thread, so no entry is decoded
    // twice and no slot of `times` is written by two threads.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < work.size();) {
                const auto start = std::chrono::steady_clock::now();
                mode.run(work[i]);
                times[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
        });
    }
    // All threads are joined before returning, so every slot holds a finished time.
    for (std::thread& t : pool) t.join();
    return times;
}

// A failed decode prints its error and aborts, so the table never shows a time for a decode that
// did not succeed.
void ours(const fs::path& path, bool resize, std::uint32_t size) {
    const auto image = tolvanex::decode_image(path, resize, size);
    if (!image) {
        std::fprintf(stderr, "%s\n", image.error().c_str());
        std::abort();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a non-numeric argument, and max raises that to 1.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const tolvanex::testing::TempDir folder;
    std::vector<fs::path> files;
    double megabytes = 0;
    for (int i = 0; i < count; ++i) {
        const fs::path path = folder / ("DSC_" + std::to_string(i) + ".JPG");
        // Seeds start at 1, and indexes 3, 7, 11 and so on are the ones turned.
        const std::string bytes = camera_like_jpeg(static_cast<unsigned>(i + 1), i % 4 == 3);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        megabytes += bytes.size() / 1e6;
        files.push_back(path);
    }
    std::printf("%d JPEGs of %d x %d, %.1f MB on average, every fourth with Orientation 6\n\n", count, width, height,
                megabytes / count);

    // The ratio lines below read results[0] and [1] and results[3] and [4], so they depend on this
    // order.
    const std::vector<Mode> modes = {
        {"decode_image 256", [](const fs::path& p) { ours(p, true, 256); }},
        {"bare libjpeg-turbo 1/8", [](const fs::path& p) { bench::bare_decode(p, true); }},
        {"decode_image 800", [](const fs::path& p) { ours(p, true, 800); }},
        {"decode_image 0 (full)", [](const fs::path& p) { ours(p, false, 0); }},
        {"bare libjpeg-turbo full", [](const fs::path& p) { bench::bare_decode(p, false); }},
    };
    // These timings are thrown away.
    for (const Mode& mode : modes) measure(mode, files, 1, 1);  // warms the page cache and the allocator

    std::printf("%-26s %14s %14s\n", "median ms per file", "1 thread", "4 threads");
    std::vector<std::pair<double, double>> results;
    for (const Mode& mode : modes) {
        // Each median is taken over the per-file times of both rounds, so 24 values for 12 files.
        const double single = bench::median(measure(mode, files, 1, 2));
        const double parallel = bench::median(measure(mode, files, 4, 2));
        results.emplace_back(single, parallel);
        std::printf("%-26s %14.1f %14.1f\n", mode.name, single, parallel);
    }
    // A ratio above 1 means decode_image took longer than the bare decode.
    std::printf("\nsize 256 / bare 1/8:  %.2f (1 thread)  %.2f (4 threads)\n", results[0].first / results[1].first,
                results[0].second / results[1].second);
    std::printf("size 0 / bare full:   %.2f (1 thread)  %.2f (4 threads)\n", results[3].first / results[4].first,
                results[3].second / results[4].second);
    return 0;
}
