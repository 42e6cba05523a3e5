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
// benchmark with --bare), on the same cores and in the benchmark's own scheduler group; the load is
// printed with each figure. A first screen is watched until it has stood still, filled, for up to
// ten times the floor of the same run; a program that did not fill it in that time is reported as
// "not measured", never with a figure.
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
#include "engine/engine.hpp"
#include "glass_floor.hpp"
#include "glass_run.hpp"

namespace {

using namespace bench::glass;

constexpr int small_count = 200;
constexpr int large_count = 20000;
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

// A figure in seconds, or why there is none.
struct Figure {
    std::optional<double> seconds;
    std::string not_measured;
};

// The 97 % fill of the first screen, counted from the screen, once it has filled within
// `fill_limit_floors` times `floor` (`least` seconds at the least).
Figure glass_first_screen(bool peer, const fs::path& folder, const BenchOptions& bench, double floor, double least) {
    Options options;
    options.scroll_seconds = 0;
    options.fill_limit = std::max(least, fill_limit_floors * floor);
    options.still_seconds = std::max(2.0, floor);
    options.start_seconds = options.fill_limit;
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
    const Figures figures = figures_of(record, options);
    if (!figures.measured) {
        char text[160];
        std::snprintf(text, sizeof text, "not measured: %s did not fill its screen within %.1f s (%.0f x the floor)",
                      peer ? "gThumb" : "Tolvanex", options.fill_limit, fill_limit_floors);
        return {std::nullopt, text};
    }
    return {figures.first_97, ""};
}

std::string figure_text(const Figure& figure) {
    return figure.seconds ? seconds_text(figure.seconds) : figure.not_measured;
}

void print_ratio(const char* what, const Figure& ours, double floor, const std::optional<Figure>& peer) {
    std::printf("  %-34s %s", what, figure_text(ours).c_str());
    if (floor > 0) std::printf("  floor %.2f s", floor);
    if (ours.seconds && floor > 0) std::printf(" (%.2fx)", *ours.seconds / floor);
    if (peer) std::printf("  gThumb %s", figure_text(*peer).c_str());
    if (ours.seconds && peer && peer->seconds) std::printf(" (%.2fx)", *ours.seconds / *peer->seconds);
    std::printf("  load %s\n", load_average().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    run_if_bare(argc, argv);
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
        const ScreenList screen(folder);
        std::printf("%d photos of 24 MP, %zu on the first screen\n", small_count, screen.size());
        for (int run = 1; run <= options.runs; ++run) {
            const double floor = floor_run(folder, screen.file(), threads);
            const Figure ours = glass_first_screen(false, folder, options, floor, 8);
            const Figure peer = glass_first_screen(true, folder, options, floor, 8);
            std::printf("run %d\n", run);
            print_ratio("first screen 97 %", ours, floor, peer);
        }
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
            const Figure ours = glass_first_screen(false, folder, options, floor, 15);
            const Figure peer = glass_first_screen(true, folder, options, floor, 15);
            std::printf("run %d (floor with %d threads)\n", run, best);
            print_ratio("final order from the Open", {engine.final_order, ""}, floor, std::nullopt);
            print_ratio("first screen 97 %", ours, 0, peer);
            print_ratio("Undo of a Keep of every photo", {engine.undo, ""}, 0, std::nullopt);
        }
    }
    // The engine's threads are detached and may still be ending: no exit handlers under them.
    std::fflush(stdout);
    std::_Exit(0);
}
