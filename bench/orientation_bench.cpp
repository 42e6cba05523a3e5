// Full-size decodes of one camera-like 6000 x 4000 JPEG stored with each EXIF Orientation 1 to 8,
// each next to a bare libjpeg-turbo full decode of the same file, taken in turns so that both
// see the same machine load. Prints the median milliseconds and their ratio per orientation, once
// on every core and once held to two cores of which one also runs a busy loop (the quarter turn
// runs on a second thread and must not need a free core). Then the quarter turn alone of the
// decoded 6000 x 4000 image, in bands of 16 rows and of 64 (the decoder hands over 64).
// Usage: orientation_bench [rounds, default 7]
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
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
#include "image/orientation.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

void compare(const std::vector<fs::path>& files, int rounds) {
    std::printf("%-12s %14s %14s %8s\n", "orientation", "decode_image", "bare full", "ratio");
    for (unsigned orientation = 1; orientation <= 8; ++orientation) {
        const fs::path& path = files[orientation - 1];
        std::vector<double> ours, bare;
        for (int r = 0; r <= rounds; ++r) {
            const double a = bench::milliseconds([&] {
                if (!tolvanex::decode_image(path, false, 0)) std::abort();
            });
            const double b = bench::milliseconds([&] { bench::bare_decode(path, false); });
            if (r == 0) continue;  // the first round warms the page cache and the allocator
            ours.push_back(a);
            bare.push_back(b);
        }
        const double a = bench::median(ours), b = bench::median(bare);
        std::printf("%-12u %14.1f %14.1f %8.2f\n", orientation, a, b, a / b);
    }
}

// The first two processors this process may run on; none when it has fewer.
std::vector<int> two_cpus() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    return cpus.size() == 2 ? cpus : std::vector<int>{};
}

void pin(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const tolvanex::testing::TempDir folder;
    const std::string jpeg = bench::camera_jpeg(1);
    std::vector<fs::path> files;
    for (unsigned orientation = 1; orientation <= 8; ++orientation) {
        const std::string bytes = jpeg.substr(0, 2) + bench::exif_segment(bench::orientation_tiff(orientation)) + jpeg.substr(2);
        char name[16];
        std::snprintf(name, sizeof name, "o%u.jpg", orientation);
        files.push_back(folder / name);
        std::ofstream(files.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::printf("6000 x 4000 JPEG of %.1f MB, %d rounds\n\non every core\n", jpeg.size() / 1e6, rounds);
    compare(files, rounds);

    // Threads started from here on inherit the main thread's two processors.
    if (const std::vector<int> cpus = two_cpus(); !cpus.empty()) {
        std::atomic<bool> stop{false};
        std::thread load([&] {
            pin({cpus[1]});
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
        pin(cpus);
        std::printf("\non processors %d and %d, %d also running a busy loop\n", cpus[0], cpus[1], cpus[1]);
        compare(files, rounds);
        stop = true;
        load.join();
    }

    const auto upright = tolvanex::decode_image(files[0], false, 0);
    if (!upright) std::abort();
    std::vector<std::uint8_t> turned(upright->pixels.size());
    std::printf("\n%-12s %14s %14s\n", "turn alone", "16-row bands", "64-row bands");
    for (const unsigned orientation : {5u, 6u, 7u, 8u}) {
        std::vector<double> by16, by64;
        for (int r = 0; r <= rounds; ++r) {
            for (const std::size_t band : {std::size_t{16}, std::size_t{64}}) {
                const double ms = bench::milliseconds([&] {
                    for (std::size_t first = 0; first < upright->height; first += band) {
                        const std::size_t count = std::min<std::size_t>(band, upright->height - first);
                        tolvanex::turn_rows(upright->pixels.data() + first * upright->width * 4, first, count, upright->width,
                                            upright->height, static_cast<std::uint16_t>(orientation), turned.data());
                    }
                });
                if (r > 0) (band == 16 ? by16 : by64).push_back(ms);
            }
        }
        std::printf("%-12u %14.1f %14.1f\n", orientation, bench::median(by16), bench::median(by64));
    }
    return 0;
}
