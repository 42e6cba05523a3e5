// The duplicate pass over folders of many small files, on a warm page cache, where the fixed
// cost of each file dominates:
// - hash_file over 1000 files of 40 kB (a phone's small JPEG or a screenshot), the time per file;
// - the first analysis of 2,000 distinct files of 100 kB, all of one size, so all are hashed;
// - the automatic move of 9,000 empty copies of one empty file: through spawn_engine_threads,
//   from the PreviewsShown that asks for the analysis to the reply that lists the one that stays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "engine/catalog.hpp"
#include "engine/duplicates.hpp"
#include "engine/engine.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rounds = 5;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool hash_small_files() {
    constexpr int file_count = 1000;
    constexpr std::size_t file_size = 40'000;
    const tolvanex::testing::TempDir folder;
    std::vector<fs::path> files;
    for (int i = 0; i < file_count; ++i) {
        files.push_back(folder.path() / ("IMG_" + std::to_string(i) + ".JPG"));
        write_file(files.back(), std::string(file_size, static_cast<char>(i)));
    }
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        for (const fs::path& file : files) {
            if (!tolvanex::hash_file(file)) {
                std::fprintf(stderr, "cannot hash %s\n", file.c_str());
                return false;
            }
        }
        const double seconds = seconds_since(start);
        std::printf("hash_file, %d files of %zu bytes: %.3f s, %.1f us per file\n", file_count, file_size, seconds,
                    seconds * 1e6 / file_count);
    }
    return true;
}

bool analyse_distinct_files() {
    constexpr int file_count = 2000;
    constexpr std::size_t file_size = 100'000;
    const tolvanex::testing::TempDir folder;
    for (int i = 0; i < file_count; ++i) {
        std::string bytes(file_size, 'x');
        const std::string number = std::to_string(i);
        bytes.replace(0, number.size(), number);  // distinct, so that no byte comparison runs
        write_file(folder.path() / ("IMG_" + number + ".JPG"), bytes);
    }
    const auto listing = tolvanex::scan_folder(folder.path());
    if (!listing || listing->size() != file_count) return false;
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        tolvanex::DigestMemo memo;  // a first analysis every round
        const auto start = Clock::now();
        const auto ids = tolvanex::find_exact_duplicates(*listing, memo);
        seconds.push_back(seconds_since(start));
        if (!ids || !ids->empty()) return false;
    }
    std::printf("first analysis of %d distinct files of %zu bytes: median %.3f s (min %.3f, %d rounds)\n", file_count,
                file_size, bench::median(seconds), *std::min_element(seconds.begin(), seconds.end()), rounds);
    return true;
}

bool move_empty_copies() {
    constexpr int copy_count = 9000;
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        const tolvanex::testing::TempDir dir;
        const fs::path folder = dir / "photos";
        fs::create_directory(folder);
        for (int i = 0; i <= copy_count; ++i) write_file(folder / ("IMG_" + std::to_string(i) + ".JPG"), "");
        tolvanex::EngineLink link = tolvanex::spawn_engine_threads(tolvanex::RepaintCallback([] {}));
        if (!link.commands.send(tolvanex::OpenCommand{folder})) return false;
        for (;;) {
            auto reply = link.replies.recv();
            if (!reply || reply->message) return false;
            if (reply->final_order) break;
        }
        const auto start = Clock::now();
        if (!link.commands.send(tolvanex::PreviewsShownCommand{})) return false;
        for (;;) {
            auto reply = link.replies.recv();
            if (!reply || reply->message) return false;
            if (reply->photos.size() == 1) break;
        }
        seconds.push_back(seconds_since(start));
    }
    std::printf("automatic move of %d empty copies: median %.3f s (min %.3f, %d rounds)\n", copy_count,
                bench::median(seconds), *std::min_element(seconds.begin(), seconds.end()), rounds);
    return true;
}

}  // namespace

int main() {
    if (!hash_small_files()) return 1;
    if (!analyse_distinct_files()) {
        std::fprintf(stderr, "unexpected analysis\n");
        return 1;
    }
    if (!move_empty_copies()) {
        std::fprintf(stderr, "unexpected reply\n");
        return 1;
    }
    return 0;
}
