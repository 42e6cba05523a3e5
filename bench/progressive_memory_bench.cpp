// Peak resident memory of the decode workers for a progressive 4:4:4 JPEG of 9000 x 8000 (its full
// image over the stills budget, so that the 100 % view shows it in tiles) against a baseline file of
// the same size and content: a pan at 100 % (the screen image, the centre square and two rows of
// tiles across the whole image, all asked for at once) and a grid of 8 such files (their
// thumbnails). Each run is a process of its own, so that its peak is its own; every image must
// come. Prints each peak, the CPU time, and the progressive file's peak as a ratio to the baseline
// file's. Run it on all cores and under `taskset -c 0,1`.
// Usage: progressive_memory_bench [--runs N]   (the largest peak of N runs, default 3)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_jpeg.hpp"
#include "image/thumbnail_cache.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"
#include "textures/decode_worker.hpp"

extern char** environ;

using namespace tolvanex;
namespace fs = std::filesystem;

namespace {

constexpr int width = 9000, height = 8000;
constexpr std::uint32_t tile_side = 1024;  // the viewer's tiles
constexpr int grid_files = 8;

// The keys a scenario asks for, all at once.
std::vector<ImageKey> scenario_keys(const std::string& scenario, const std::vector<fs::path>& files) {
    std::vector<ImageKey> keys;
    if (scenario == "pan") {
        keys.push_back(screen_key(files[0], 2560));
        keys.emplace_back(files[0], 2048, ImageUse::centre);
        const std::uint32_t columns = (width + tile_side - 1) / tile_side;
        for (std::uint32_t row = 3; row < 5; ++row) {
            for (std::uint32_t column = 0; column < columns; ++column) keys.push_back(tile_key(files[0], tile_side, {column, row}));
        }
    } else {
        for (const fs::path& file : files) keys.emplace_back(file, thumbnail_size);
    }
    return keys;
}

// The child: decodes the scenario's keys on as many threads as the program has decode workers and
// prints its peak resident memory in bytes; fails when an image does not come.
int run_scenario(const std::string& scenario, const std::vector<fs::path>& files) {
    const testing::TempDir caches;
    setenv("XDG_CACHE_HOME", (caches / "desktop").c_str(), 1);
    ThumbnailCache cache(caches / "cache");
    const std::vector<ImageKey> keys = scenario_keys(scenario, files);
    std::atomic<std::size_t> next = 0;
    std::atomic<int> failures = 0;
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < decode_worker_count(); ++i) {
            workers.emplace_back([&] {
                for (std::size_t job = next++; job < keys.size(); job = next++) {
                    const auto outcome = decode_job_outcome(cache, DecodeJob{keys[job], 1, job, priority_viewer});
                    if (!outcome || !std::holds_alternative<DecodedImage>(*outcome)) {
                        if (outcome && std::holds_alternative<DecodeFailure>(*outcome)) {
                            std::fprintf(stderr, "%s\n", std::get<DecodeFailure>(*outcome).error.c_str());
                        }
                        ++failures;
                    }
                }
            });
        }
    }
    std::printf("%llu\n", static_cast<unsigned long long>(testing::status_bytes("VmHWM:")));
    return failures == 0 ? 0 : 1;
}

struct Measure {
    double peak_mb = 0;
    double cpu_s = 0;
};

// Runs the scenario in a child process of this program, `runs` times: the largest peak, the mean
// CPU time.
Measure measure(const char* self, const std::string& scenario, const std::vector<fs::path>& files, int runs) {
    Measure result;
    for (int run = 0; run < runs; ++run) {
        const fs::path out = fs::temp_directory_path() / ("progressive-memory-" + std::to_string(getpid()) + ".txt");
        std::vector<std::string> args = {self, "--scenario", scenario, "--out", out.string()};
        for (const fs::path& file : files) args.push_back(file.string());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ) != 0) std::abort();
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the %s run failed: an image did not come\n", scenario.c_str());
            std::exit(1);
        }
        unsigned long long peak = 0;
        std::ifstream(out) >> peak;
        fs::remove(out);
        result.peak_mb = std::max(result.peak_mb, static_cast<double>(peak) / 1e6);
        result.cpu_s += (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6) /
                        runs;
    }
    return result;
}

// The files of one coding, kept in the temporary folder between runs: they take a while to make.
std::vector<fs::path> coded_files(bool progressive) {
    const fs::path folder = fs::temp_directory_path() / "tolvanex-progressive-bench";
    fs::create_directories(folder);
    const std::string name = progressive ? "progressive" : "baseline";
    std::vector<fs::path> files;
    for (int i = 0; i < grid_files; ++i) files.push_back(folder / (name + std::to_string(i) + ".jpg"));
    if (!fs::exists(files.back())) {
        const std::string bytes = bench::photo_444_jpeg(width, height, progressive);
        for (const fs::path& file : files) {
            const fs::path part = file.string() + ".part";
            std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            fs::rename(part, file);
        }
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 4 && std::strcmp(argv[1], "--scenario") == 0) {
        const std::vector<fs::path> files(argv + 5, argv + argc);
        const int status = [&] {
            // The peak goes to a file: the child's standard output is the parent's.
            std::FILE* out = std::freopen(argv[4], "w", stdout);
            return out == nullptr ? 1 : run_scenario(argv[2], files);
        }();
        return status;
    }
    int runs = 3;
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));

    const std::vector<fs::path> progressive = coded_files(true), baseline = coded_files(false);
    std::printf("9000 x 8000 at 4:4:4: progressive %.1f MB, baseline %.1f MB a file; %d decode workers; "
                "largest peak of %d runs\n",
                static_cast<double>(fs::file_size(progressive[0])) / 1e6,
                static_cast<double>(fs::file_size(baseline[0])) / 1e6, decode_worker_count(), runs);
    const struct {
        const char* scenario;
        const char* name;
    } scenarios[] = {{"pan", "a pan at 100 %"}, {"grid", "a grid of 8"}};
    for (const auto& s : scenarios) {
        const Measure p = measure(argv[0], s.scenario, progressive, runs);
        const Measure b = measure(argv[0], s.scenario, baseline, runs);
        std::printf("%-15s progressive %6.0f MB %6.1f s CPU | baseline %6.0f MB %6.1f s CPU | peak ratio %.2fx "
                    "(target at most 2x)\n",
                    s.name, p.peak_mb, p.cpu_s, b.peak_mb, b.cpu_s, p.peak_mb / b.peak_mb);
    }
    return 0;
}
