// The byte scan for embedded previews over crafted raw files of repeated JPEG starts (FF D8 FF)
// of 3 and 30 MiB, and over a 30 MiB file of zeros with one real preview at its end: the time of
// list_previews, probe_aspect and decode_image (size 256) per file, medians of five rounds.
// Usage: preview_scan_bench
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_jpeg.hpp"
#include "bench_timing.hpp"
#include "image/decode.hpp"
#include "image/embedded.hpp"
#include "image/metadata.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

fs::path write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string repeated_starts(std::size_t bytes) {
    std::string out;
    out.reserve(bytes);
    while (out.size() + 3 <= bytes) out += "\xFF\xD8\xFF";
    return out;
}

}  // namespace

int main() {
    const tolvanex::testing::TempDir folder;
    const std::vector<std::uint8_t> rgb(640 * 480 * 3, 90);
    const std::string preview = bench::encode_jpeg({rgb.begin(), rgb.end()}, 640, 480, 90);
    const std::vector<std::pair<std::string, fs::path>> files = {
        {"3 MiB of FF D8 FF", write(folder / "starts3.nef", repeated_starts(3u << 20))},
        {"30 MiB of FF D8 FF", write(folder / "starts30.nef", repeated_starts(30u << 20))},
        {"30 MiB zeros + preview", write(folder / "zeros30.nef", std::string(30u << 20, '\0') + preview)},
    };
    std::printf("%-24s %16s %16s %16s %10s\n", "file", "list_previews ms", "probe_aspect ms", "decode 256 ms", "previews");
    for (const auto& [name, path] : files) {
        std::size_t found = 0;
        std::vector<double> list, aspect, decode;
        for (int round = 0; round < 5; ++round) {
            list.push_back(bench::milliseconds([&] { found = tolvanex::list_previews(path).size(); }));
            aspect.push_back(bench::milliseconds([&] { (void)tolvanex::probe_aspect(path); }));
            decode.push_back(bench::milliseconds([&] { (void)tolvanex::decode_image(path, true, 256); }));
        }
        std::printf("%-24s %16.1f %16.1f %16.1f %10zu\n", name.c_str(), bench::median(list), bench::median(aspect),
                    bench::median(decode), found);
    }
    return 0;
}
