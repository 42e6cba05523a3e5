// The duplicate pass's hashing over a generated folder of many small files (1000 files of 40 kB,
// the size of a phone's small JPEG or a screenshot), on a warm page cache: the time per file,
// where the fixed cost of each file's read-ahead dominates.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/duplicates.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main() {
    constexpr int file_count = 1000;
    constexpr std::size_t file_size = 40'000;
    const tolvanex::testing::TempDir folder;
    std::vector<fs::path> files;
    for (int i = 0; i < file_count; ++i) {
        std::vector<char> bytes(file_size, static_cast<char>(i));
        files.push_back(folder.path() / ("IMG_" + std::to_string(i) + ".JPG"));
        std::ofstream(files.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        for (const fs::path& file : files) {
            if (!tolvanex::hash_file(file)) {
                std::fprintf(stderr, "cannot hash %s\n", file.c_str());
                return 1;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%d files of %zu bytes hashed: %.3f s, %.1f us per file\n", file_count, file_size, seconds,
                    seconds * 1e6 / file_count);
    }
    return 0;
}
