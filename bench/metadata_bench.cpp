// Reads capture times and aspect ratios of a generated folder of 1,000 camera-like JPEGs (an EXIF
// block with the date, the orientation and a 24 KB maker note in front of 1200 x 800 pixels),
// as the probe worker does, and reports files per second and bytes read per file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_jpeg.hpp"
#include "image/metadata.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int file_count = 1000;

std::string pixels_jpeg() {
    const int w = 1200, h = 800;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    unsigned state = 12345;
    for (unsigned char& c : rgb) {
        state = state * 1103515245 + 12345;
        c = static_cast<unsigned char>(state >> 24);
    }
    return bench::encode_jpeg(rgb, w, h, 85);
}

// Bytes this process has read through system calls so far.
long long bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

void run(const char* name, const std::vector<fs::path>& files, const std::function<void(const fs::path&)>& probe) {
    for (const fs::path& f : files) probe(f);  // warm
    const long long before = bytes_read();
    const auto start = std::chrono::steady_clock::now();
    constexpr int rounds = 5;
    for (int r = 0; r < rounds; ++r) {
        for (const fs::path& f : files) probe(f);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double per_file = static_cast<double>(bytes_read() - before) / (rounds * files.size());
    std::printf("%-34s %10.0f files/s %10.0f bytes read per file\n", name, rounds * files.size() / seconds, per_file);
}

}  // namespace

int main() {
    const tolvanex::testing::TempDir folder;
    const std::string pixels = pixels_jpeg();
    std::vector<fs::path> files;
    for (int i = 0; i < file_count; ++i) {
        std::string bytes = pixels;
        bytes.insert(2, bench::camera_exif(i));
        const fs::path path = folder / ("IMG_" + std::to_string(i) + ".JPG");
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        files.push_back(path);
    }
    std::printf("%d JPEGs of %zu KB\n\n", file_count, (pixels.size() + bench::camera_exif(0).size()) / 1024);
    long long checksum = 0;
    run("capture_time", files, [&](const fs::path& f) { checksum += tolvanex::capture_time(f); });
    run("probe_aspect", files, [&](const fs::path& f) { checksum += static_cast<long long>(tolvanex::probe_aspect(f).value_or(0) * 1000); });
    run("capture_time + probe_aspect", files, [&](const fs::path& f) {
        checksum += tolvanex::capture_time(f) + static_cast<long long>(tolvanex::probe_aspect(f).value_or(0) * 1000);
    });
    std::printf("\n(checksum %lld)\n", checksum);
    return 0;
}
