#pragma once
// The floor of a cold first screen, measured in the same run as the programs it is set against: a
// bare program, started as a process of its own as the programs are (the benchmark itself with
// --bare), reads the header bytes of every file of the folder from a dropped page cache and decodes
// the files of the grid's first screen at 1/8, on one thread per core.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_jpeg.hpp"
#include "engine/capture_order.hpp"
#include "engine/catalog.hpp"
#include "glass_run.hpp"
#include "image/metadata.hpp"
#include "layout.hpp"
#include "settings/settings.hpp"

namespace bench::glass {

// The header bytes the probe reads of camera files: the EXIF block and the frame header after it.
inline constexpr std::size_t header_bytes = 16 * 1024;

inline int core_count(const std::vector<int>& cores) {
    return cores.empty() ? static_cast<int>(std::thread::hardware_concurrency()) : static_cast<int>(cores.size());
}

// Calls `body` for every index below `count` from `threads` threads.
template <class Body>
void on_threads(std::size_t count, int threads, Body body) {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) body(i);
        });
    }
}

inline void read_header(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    std::vector<char> bytes(header_bytes);
    if (::pread(fd, bytes.data(), bytes.size(), 0) <= 0) std::abort();
    ::close(fd);
}

inline std::vector<fs::path> folder_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// The bare program: the header bytes of every file of `folder`, then the files listed in `screen`
// (one path a line) decoded at 1/8.
[[noreturn]] inline void bare_program(const fs::path& folder, const std::optional<fs::path>& screen, int threads) {
    const auto files = folder_files(folder);
    on_threads(files.size(), threads, [&](std::size_t i) { read_header(files[i]); });
    if (screen) {
        std::vector<fs::path> decoded;
        std::ifstream in(*screen);
        for (std::string line; std::getline(in, line);) decoded.emplace_back(line);
        on_threads(decoded.size(), threads, [&](std::size_t i) { bench::bare_decode(decoded[i], true); });
    }
    std::_Exit(0);
}

// A benchmark's main calls this first: when it was started as the bare program, it runs it.
inline void run_if_bare(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--bare") {
        bare_program(argv[2], argc >= 7 ? std::optional<fs::path>(argv[6]) : std::nullopt, std::atoi(argv[4]));
    }
}

// The seconds from starting the bare program, from a dropped page cache, to its end.
inline double floor_run(const fs::path& folder, const std::optional<fs::path>& screen, int threads) {
    std::vector<std::string> args = {fs::canonical("/proc/self/exe").string(), "--bare", folder.string(), "--threads",
                                     std::to_string(threads)};
    if (screen) args.insert(args.end(), {"--screen", screen->string()});
    make_cold(folder);
    const auto start = Clock::now();
    const pid_t child = spawn(args, {}, {});
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return seconds(Clock::now() - start);
}

// The photos of the grid's first screen in a 1920 x 1080 window, in the final order.
inline std::vector<fs::path> screen_files(const fs::path& folder) {
    auto photos = *tolvanex::scan_folder(folder);
    std::vector<tolvanex::PhotoProbe> probes;
    for (const auto& photo : photos) {
        probes.push_back({photo.files.front(), tolvanex::capture_time(photo.files.front()),
                          tolvanex::probe_aspect(photo.files.front()).value_or(1.5f)});
    }
    tolvanex::sort_listing(photos, std::move(probes));
    tolvanex::GridLayout layout;
    const std::vector<std::uint8_t> rotations(photos.size(), 0);
    // The window's padding and the scroll bar off the width, the bars above and below off the height.
    tolvanex::build_grid_layout(layout, photos, rotations, screen_width - 16.0f - 14.0f,
                                tolvanex::default_thumbnail_size * 0.6666667f);
    const auto rows = tolvanex::visible_rows(layout, 0, screen_height - 60.0f);
    std::vector<fs::path> files;
    for (std::size_t r = rows.first; r < rows.end; ++r) {
        for (std::size_t k = layout.rows[r].first; k < layout.rows[r].second; ++k) files.push_back(photos[k].files.front());
    }
    return files;
}

// The first screen's list of files, written for the bare program; removed with it.
class ScreenList {
public:
    explicit ScreenList(const fs::path& folder)
        : file_(fs::temp_directory_path() / ("tolvanex-glass-screen-" + std::to_string(getpid()))),
          files_(screen_files(folder)) {
        std::ofstream out(file_);
        for (const fs::path& file : files_) out << file.native() << "\n";
    }
    ~ScreenList() { fs::remove(file_); }
    ScreenList(const ScreenList&) = delete;
    ScreenList& operator=(const ScreenList&) = delete;

    const fs::path& file() const { return file_; }
    std::size_t size() const { return files_.size(); }

private:
    fs::path file_;
    std::vector<fs::path> files_;
};

}  // namespace bench::glass
