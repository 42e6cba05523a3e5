// A folder opened for the first time, from a dropped page cache, against floors measured in the
// same run and against gThumb:
//   - 200 camera-like 24 MP JPEGs (EXIF dates out of name order, every fourth one turned): the
//     first screen's 97 % fill from the start, counted from the screen as glass_scroll_bench does,
//     against a bare program that reads the headers of every file and decodes exactly the first
//     screen's files (in capture-time order, as many as the grid's first screen holds) at 1/8 on
//     one thread per core, and against gThumb's first screen;
//   - 20,000 photos of 2 MP: the time from the Open to the engine's reply in the final capture-time
//     order, against a bare program that reads the same header bytes of every file with N threads
//     (the fastest N of a few); gThumb's first screen on that folder; and the Undo of a Keep of
//     every photo, with every file checked back in its place.
// The floors are bare programs started as processes of their own, as the program is (this
// benchmark with --bare), on the same cores; the load is printed with each figure.
//
// Usage: cold_open_bench [--runs N (2)] [--cores LIST] [--only small|large] [--display N] [--timeline on]
// `--timeline on` prints the picture tiles on the screen every 0.1 s of each program's run.
// Needs root to drop the page cache, Xvfb and gThumb, as glass_scroll_bench does. The folders are
// made once in the temporary folder.
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_jpeg.hpp"
#include "engine/capture_order.hpp"
#include "engine/catalog.hpp"
#include "engine/engine.hpp"
#include "glass_run.hpp"
#include "image/metadata.hpp"
#include "layout.hpp"
#include "settings/settings.hpp"

namespace {

using namespace bench::glass;

constexpr int small_count = 200;
constexpr int large_count = 20000;
// The header bytes the probe reads of these files: the EXIF block and the frame header after it.
constexpr std::size_t header_bytes = 16 * 1024;

struct BenchOptions {
    int runs = 2;
    std::vector<int> cores;
    std::optional<std::string> only;
    int display = 0;
    bool timeline = false;
};

std::optional<BenchOptions> parse(int argc, char** argv) {
    BenchOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--runs") {
            options.runs = std::max(std::atoi(value.c_str()), 1);
        } else if (name == "--cores") {
            std::stringstream in(value);
            for (std::string part; std::getline(in, part, ',');) options.cores.push_back(std::atoi(part.c_str()));
        } else if (name == "--only") {
            options.only = value;
        } else if (name == "--display") {
            options.display = std::atoi(value.c_str());
        } else if (name == "--timeline") {
            options.timeline = value == "on";
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0) return std::nullopt;
    return options;
}

int core_count(const std::vector<int>& cores) {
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

void read_header(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    std::vector<char> bytes(header_bytes);
    if (::pread(fd, bytes.data(), bytes.size(), 0) <= 0) std::abort();
    ::close(fd);
}

std::vector<fs::path> folder_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// The bare programs, run as a process of their own as the program is: the header bytes of every
// file of `folder`, then the files listed in `screen` (one path a line) decoded at 1/8.
[[noreturn]] void bare_program(const fs::path& folder, const std::optional<fs::path>& screen, int threads) {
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

// The seconds from starting the bare program, from a dropped page cache, to its end.
double floor_run(const fs::path& folder, const std::optional<fs::path>& screen, int threads) {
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
std::vector<fs::path> screen_files(const fs::path& folder) {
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

class Engine {
public:
    Engine() : link_(tolvanex::spawn_engine_threads(tolvanex::RepaintCallback([] {}))) {}
    template <class Done>
    tolvanex::EngineReply until(tolvanex::EngineCommand command, Done done) {
        if (!link_.commands.send(std::move(command))) std::abort();
        for (;;) {
            auto reply = link_.replies.recv();
            if (!reply) std::abort();
            if (done(*reply)) return std::move(*reply);
        }
    }

private:
    tolvanex::EngineLink link_;
};

std::set<std::string> names_below(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) names.insert(entry.path().lexically_relative(folder).string());
    }
    return names;
}

struct LargeFigures {
    double final_order = 0;
    double undo = 0;
};

// Open from a cold cache until the final order; then a Keep of every photo and its Undo.
LargeFigures engine_run(const fs::path& folder) {
    LargeFigures figures;
    const auto before = names_below(folder);
    make_cold(folder);
    Engine engine;
    auto start = Clock::now();
    const auto opened = engine.until(tolvanex::OpenCommand{folder}, [](const auto& reply) { return reply.final_order; });
    figures.final_order = seconds(Clock::now() - start);
    if (opened.photos.size() != before.size()) std::abort();
    std::vector<tolvanex::PhotoId> ids;
    for (const auto& photo : opened.photos) ids.push_back(photo.id);
    const auto kept = engine.until(tolvanex::SortCommand{false, ids}, [](const auto&) { return true; });
    if (kept.message || !kept.photos.empty()) {
        std::fprintf(stderr, "keep failed: %s\n", kept.message.value_or("").c_str());
        std::abort();
    }
    start = Clock::now();
    const auto undone = engine.until(tolvanex::UndoCommand{}, [](const auto&) { return true; });
    figures.undo = seconds(Clock::now() - start);
    if (undone.message || undone.photos.size() != before.size() || names_below(folder) != before) {
        std::fprintf(stderr, "the Undo left files out of place\n");
        std::abort();
    }
    return figures;
}

// The 97 % fill of the first screen, counted from the screen.
std::optional<double> glass_first_screen(bool peer, const fs::path& folder, const BenchOptions& bench, double start_seconds) {
    Options options;
    options.scroll_seconds = 0;
    options.start_seconds = start_seconds;
    options.cores = bench.cores;
    options.display = bench.display;
    const fs::path home = fs::temp_directory_path() / ("tolvanex-cold-open-home-" + std::to_string(getpid()));
    // The benchmark itself stays off the programs' cores while it watches the screen.
    if (!bench.cores.empty()) set_affinity(0, other_cores(bench.cores));
    const Record record = run_program(Program{peer ? "gThumb" : "Tolvanex", peer}, options, folder, home, "");
    if (!bench.cores.empty()) set_affinity(0, bench.cores);
    fs::remove_all(home);
    if (bench.timeline) {
        double next = 0;
        for (const Sample& sample : record.samples) {
            if (sample.t >= next) {
                std::printf("%.2f:%d ", sample.t, sample.pictures);
                next = sample.t + 0.1;
            }
        }
        std::printf("\n%s window at %.2f s\n", peer ? "gThumb" : "Tolvanex", record.window_at);
    }
    return figures_of(record, options).first_97;
}

void print_ratio(const char* what, std::optional<double> ours, double floor, std::optional<double> peer) {
    std::printf("  %-34s %s", what, seconds_text(ours).c_str());
    if (ours && floor > 0) std::printf("  floor %.2f s (%.2fx)", floor, *ours / floor);
    if (peer) std::printf("  gThumb %s", seconds_text(peer).c_str());
    if (ours && peer) std::printf(" (%.2fx)", *ours / *peer);
    std::printf("  load %s\n", load_average().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--bare") {
        bare_program(argv[2], argc >= 7 ? std::optional<fs::path>(argv[6]) : std::nullopt, std::atoi(argv[4]));
    }
    const auto parsed = parse(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "usage: see the comment at the top of cold_open_bench.cpp\n");
        return 2;
    }
    const BenchOptions options = *parsed;
    if (!on_path("Xvfb") || !on_path("gthumb") || !on_path("dbus-run-session")) {
        std::fprintf(stderr, "needs Xvfb, gthumb and dbus-run-session\n");
        return 1;
    }
    // Twenty thousand files open at once in the floor's threads and the program's moves.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const int threads = core_count(options.cores);
    if (!options.cores.empty()) set_affinity(0, options.cores);
    std::printf("programs and floors on %s (%d threads for the decodes)\n",
                options.cores.empty() ? "all cores" : "the given cores", threads);

    if (!options.only || *options.only == "small") {
        const auto small = bench::camera_folder("tolvanex-cold-open-200-24", "DSC_", small_count, 6000, 4000);
        const fs::path folder = small.front().parent_path();
        const auto screen = screen_files(folder);
        std::printf("%d photos of 24 MP, %zu on the first screen\n", small_count, screen.size());
        const fs::path screen_list = fs::temp_directory_path() / ("tolvanex-cold-open-screen-" + std::to_string(getpid()));
        {
            std::ofstream out(screen_list);
            for (const fs::path& file : screen) out << file.native() << "\n";
        }
        for (int run = 1; run <= options.runs; ++run) {
            const double floor = floor_run(folder, screen_list, threads);
            const auto ours = glass_first_screen(false, folder, options, 8);
            const auto peer = glass_first_screen(true, folder, options, 8);
            std::printf("run %d\n", run);
            print_ratio("first screen 97 %", ours, floor, peer);
        }
        fs::remove(screen_list);
    }
    if (!options.only || *options.only == "large") {
        const auto large = bench::camera_folder("tolvanex-cold-open-20000-2", "DSC_", large_count, 1728, 1152);
        const fs::path folder = large.front().parent_path();
        std::printf("%d photos of 2 MP\n", large_count);
        for (int run = 1; run <= options.runs; ++run) {
            double floor = 0;
            int best = 0;
            for (const int n : {4, 16, 64}) {
                const double t = floor_run(folder, std::nullopt, n);
                std::printf("  header floor with %2d threads: %.2f s\n", n, t);
                if (best == 0 || t < floor) floor = t, best = n;
            }
            const LargeFigures engine = engine_run(folder);
            const auto ours = glass_first_screen(false, folder, options, 15);
            const auto peer = glass_first_screen(true, folder, options, 15);
            std::printf("run %d (floor with %d threads)\n", run, best);
            print_ratio("final order from the Open", engine.final_order, floor, std::nullopt);
            print_ratio("first screen 97 %", ours, 0, peer);
            print_ratio("Undo of a Keep of every photo", engine.undo, 0, std::nullopt);
        }
    }
    // The engine's threads are detached and may still be ending: no exit handlers under them.
    std::fflush(stdout);
    std::_Exit(0);
}
