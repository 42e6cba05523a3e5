// At the glass: this program and its peer, gThumb, each started on a folder of camera-like JPEGs
// seen for the first time (page cache dropped, no thumbnail cache, a fresh home folder), in a
// 1920 x 1080 window on an X server of the benchmark's own, and counted from the X server's image
// of the screen, never from what a program says of itself. Every 25 ms (50 ms after the first
// 5 s) the screen is read and its 16 x 16 tiles are counted as picture or not: a tile is a picture
// when three quarters of its pixels are coloured (their channels at least 28 apart), which the
// photos are and neither program's grey interface, placeholders, captions or frames are.
//
// A run: the program starts; once its first screen is filled (its pictures have stood still), and
// 20 s after the start at the earliest, the pointer goes to the grid and the wheel turns at 19
// steps a second for 6 s (XTest, as a hand would); then the screen is watched until it stands
// still. A program that has not filled its first screen within ten times a floor measured before
// each run (a bare program that reads the headers of every file and decodes the first screen's
// files at 1/8, as cold_open_bench's) is reported as not measured for that run, with no figure,
// and its medians are of the runs that were measured. Reported per run, for both programs:
//   - first screen: the time from the start until the screen shows 5 %, 97 % and 100 % of the
//     pictures it shows before the scroll;
//   - share: the mean of the picture tiles during the scroll over the picture tiles of a filled
//     screen (the mean of the screen before the scroll and the one at the end), so that the two
//     programs' cell sizes and gaps do not count;
//   - fill: the time from the last wheel step until the screen shows 97 % of its final pictures;
//   - memory: the program's resident size before the scroll, at its peak, and 5 s and 10 s after
//     the last step.
// The programs take turns, ours first, and each figure is also given as a ratio to gThumb's median.
//
// Usage:
//   glass_scroll_bench [--photos N (2000)] [--runs N (3)] [--cores LIST] [--steps-per-second R (19)]
//                      [--scroll-seconds S (6)] [--start-seconds S (20)] [--folder DIR]
//                      [--program PATH] [--only tolvanex|gthumb] [--shots DIR] [--display N]
// `--cores 0,1` runs both programs on those cores alone (as taskset does), and the benchmark and its
// X server on the others. `--scroll-seconds 0` measures the first screen alone. The folder (24 MP
// photos, every fourth one turned by Orientation 6, capture times that differ from the names) is
// made once in the temporary folder unless one is given. `--shots` keeps a screen image (PPM) every
// half second. Needs root to drop the page cache (else every file is advised out of it), Xvfb,
// and gThumb (Debian's `gthumb`, run with `dbus-run-session` from `dbus-daemon`).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_jpeg.hpp"
#include "glass_floor.hpp"
#include "glass_run.hpp"

namespace {

using namespace bench::glass;

std::vector<int> parse_cores(const std::string& text) {
    std::vector<int> cores;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) cores.push_back(std::atoi(part.c_str()));
    return cores;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (name == "--photos") options.photos = std::max(std::atoi(value.c_str()), 1);
        else if (name == "--runs") options.runs = std::max(std::atoi(value.c_str()), 1);
        else if (name == "--cores") options.cores = parse_cores(value);
        else if (name == "--steps-per-second") options.steps_per_second = std::max(std::atof(value.c_str()), 0.1);
        else if (name == "--scroll-seconds") options.scroll_seconds = std::max(std::atof(value.c_str()), 0.0);
        else if (name == "--start-seconds") options.start_seconds = std::max(std::atof(value.c_str()), 1.0);
        else if (name == "--folder") options.folder = fs::path(value);
        else if (name == "--program") options.program = value;
        else if (name == "--only") options.only = value;
        else if (name == "--shots") options.shots = fs::path(value);
        else if (name == "--display") options.display = std::atoi(value.c_str());
        else return std::nullopt;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    run_if_bare(argc, argv);
    const auto parsed = parse_options(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "usage: see the comment at the top of glass_scroll_bench.cpp\n");
        return 2;
    }
    Options options = *parsed;
    fs::path folder;
    if (options.folder) {
        folder = *options.folder;
    } else {
        const auto files = bench::camera_folder("tolvanex-scroll-bench-" + std::to_string(options.photos) + "-24", "IMG_",
                                                options.photos, 6000, 4000);
        folder = files.front().parent_path();
    }
    if ((!options.only || *options.only == "gthumb") && (!on_path("gthumb") || !on_path("dbus-run-session"))) {
        std::fprintf(stderr, "the peer is missing: apt-get install gthumb dbus-daemon\n");
        return 1;
    }
    if (!on_path("Xvfb")) {
        std::fprintf(stderr, "Xvfb is missing: apt-get install xvfb\n");
        return 1;
    }
    if (!options.cores.empty()) set_affinity(0, other_cores(options.cores));
    const fs::path work = fs::temp_directory_path() / ("tolvanex-glass-bench-" + std::to_string(getpid()));

    std::vector<Program> programs;
    if (!options.only || *options.only == "tolvanex") programs.push_back({"Tolvanex", false});
    if (!options.only || *options.only == "gthumb") programs.push_back({"gThumb", true});
    std::printf("folder %s; wheel at %.0f steps a second for %.1f s once the first screen is filled, %.0f s after the "
                "start at the earliest; programs on cores:",
                folder.c_str(), options.steps_per_second, options.scroll_seconds, options.start_seconds);
    if (options.cores.empty()) std::printf(" all");
    for (const int core : options.cores) std::printf(" %d", core);
    std::printf("\n");
    const ScreenList screen(folder);
    std::vector<std::vector<Figures>> all(programs.size());
    for (int run = 0; run < options.runs; ++run) {
        // The floor on the programs' cores, the benchmark back on the others to watch.
        if (!options.cores.empty()) set_affinity(0, options.cores);
        const double floor = floor_run(folder, screen.file(), core_count(options.cores));
        if (!options.cores.empty()) set_affinity(0, other_cores(options.cores));
        options.fill_limit = std::max(options.start_seconds, fill_limit_floors * floor);
        options.still_seconds = std::max(2.0, floor);
        std::printf("run %d floor %.2f s (the first screen's headers and decodes); load %s\n", run + 1, floor,
                    load_average().c_str());
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Record record = run_program(programs[p], options, folder, work / "home",
                                              programs[p].name + "-" + std::to_string(run + 1));
            const Figures f = figures_of(record, options);
            if (!f.measured) {
                std::printf("run %d %-8s not measured: its screen was not filled within %.1f s (%.0f x the floor); load "
                            "%s -> %s\n",
                            run + 1, programs[p].name.c_str(), options.fill_limit, fill_limit_floors,
                            record.load_before.c_str(), record.load_after.c_str());
                std::fflush(stdout);
                continue;
            }
            all[p].push_back(f);
            std::printf("run %d %-8s window at %.2f s%s; first screen: pictures from %s, 97 %% at %s, 100 %% at %s",
                        run + 1, programs[p].name.c_str(), record.window_at, record.resized ? " (resized)" : "",
                        seconds_text(f.first_picture).c_str(), seconds_text(f.first_97).c_str(),
                        seconds_text(f.first_100).c_str());
            if (options.scroll_seconds > 0) {
                std::printf("; share during the scroll %.0f %%, last step to 97 %% %s; memory %.0f MiB before, %.0f peak, "
                            "%.0f at rest +5 s, %.0f +10 s",
                            100 * f.share, seconds_text(f.fill).c_str(), f.before_mib, f.peak_mib, f.rest5_mib, f.rest10_mib);
            }
            std::printf("; load %s -> %s\n", record.load_before.c_str(), record.load_after.c_str());
            std::fflush(stdout);
        }
    }
    fs::remove_all(work);

    // Medians, and ours as ratios to the peer's.
    auto column = [&](std::size_t p, auto get) {
        std::vector<double> values;
        for (const Figures& f : all[p]) {
            if (const std::optional<double> v = get(f)) values.push_back(*v);
        }
        return median(values);
    };
    struct Row {
        const char* name;
        std::optional<double> (*get)(const Figures&);
        bool scroll;
    };
    const Row rows[] = {
        {"first screen 97 % (s)", [](const Figures& f) { return f.first_97; }, false},
        {"share during the scroll", [](const Figures& f) -> std::optional<double> { return f.share; }, true},
        {"last step to 97 % (s)", [](const Figures& f) { return f.fill; }, true},
        {"memory peak (MiB)", [](const Figures& f) -> std::optional<double> { return f.peak_mib; }, true},
        {"memory at rest +10 s (MiB)", [](const Figures& f) -> std::optional<double> { return f.rest10_mib; }, true},
    };
    std::printf("medians of the measured runs (of %d):\n", options.runs);
    for (const Row& row : rows) {
        if (row.scroll && options.scroll_seconds <= 0) continue;
        std::printf("  %-28s", row.name);
        for (std::size_t p = 0; p < programs.size(); ++p) {
            if (all[p].empty()) {
                std::printf("  %s not measured", programs[p].name.c_str());
            } else {
                std::printf("  %s %.2f (%zu runs)", programs[p].name.c_str(), column(p, row.get), all[p].size());
            }
        }
        if (programs.size() == 2 && !all[0].empty() && !all[1].empty() && column(1, row.get) > 0) {
            std::printf("  ratio %.2f", column(0, row.get) / column(1, row.get));
        }
        std::printf("\n");
    }
    return 0;
}
