// GIFs that once held a decode thread for seconds or took hundreds of MiB, next to ordinary ones:
// an 89-byte GIF of an 11000 x 11000 screen with three 1 x 1 frames; 46 KB and 460 KB GIFs of
// thousands of 1 x 1 frames scattered over such a screen; 23 MB of a million 1 x 1 frames; and
// animations as phones and screen recorders make them, of some seconds, every frame redrawn.
// For each, the CPU time, wall time and peak resident growth of the animation decode at the sizes
// the grid, the viewer's screen and its 100 % view ask for, and as the floor giflib alone reading
// every frame (DGifSlurp); for the crafted ones also of the still decode (which the worker falls
// back to).
// Usage: gif_bench [ordinary|crafted]
#include <gif_lib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_gif.hpp"
#include "bench_timing.hpp"
#include "image/animation.hpp"
#include "image/decode.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

double cpu_milliseconds(const std::function<void()>& run) {
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    run();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    return (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
}

void report(const char* name, const std::function<std::string()>& run) {
    std::string outcome;
    std::uint64_t growth = 0;
    double wall = 0;
    const double cpu = cpu_milliseconds([&] {
        wall = bench::milliseconds([&] { growth = tolvanex::testing::peak_growth([&] { outcome = run(); }); });
    });
    std::printf("  %-30s %9.1f %9.1f %9.1f  %s\n", name, cpu, wall, growth / 1048576.0, outcome.c_str());
}

std::string animation(const fs::path& path, bool resize, std::uint32_t size, std::uint64_t budget) {
    const auto result = tolvanex::decode_animation(path, resize, size, budget);
    if (!result) return result.error();
    if (!*result) return "no animation";
    return std::to_string((*result)->frames.size()) + " frames of " + std::to_string((*result)->frame_width) + " x " +
           std::to_string((*result)->frame_height);
}

std::string still(const fs::path& path, bool resize, std::uint32_t size) {
    const auto result = tolvanex::decode_image(path, resize, size);
    if (!result) return result.error();
    return "still " + std::to_string(result->width) + " x " + std::to_string(result->height);
}

std::string slurp(const fs::path& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return GifErrorString(error);
    const bool read = DGifSlurp(gif) == GIF_OK;
    std::string outcome = read ? std::to_string(gif->ImageCount) + " frames" : GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    using tolvanex::grid_animation_budget;
    using tolvanex::viewer_animation_budget;
    const std::string only = argc > 1 ? argv[1] : "";
    const tolvanex::testing::TempDir folder;
    struct Case {
        const char* name;
        fs::path path;
        bool crafted;
    };
    std::vector<Case> cases;
    if (only != "ordinary") {
        cases.push_back({"89 B, 11000 x 11000, 3 frames", folder / "screen.gif", true});
        bench::write_gif(cases.back().path, 11000, 11000, 3, 1, DISPOSE_PREVIOUS, false);
        cases.push_back({"11000 x 11000, 2000 tiny frames", folder / "tiny2000.gif", true});
        bench::write_gif(cases.back().path, 11000, 11000, 2000, 1, DISPOSE_DO_NOT, true);
        cases.push_back({"11000 x 11000, 20000 tiny frames", folder / "tiny20000.gif", true});
        bench::write_gif(cases.back().path, 11000, 11000, 20000, 1, DISPOSE_DO_NOT, true);
        cases.push_back({"1 x 1, 1000000 frames", folder / "million.gif", true});
        bench::write_gif(cases.back().path, 1, 1, 1'000'000, 1, DISPOSE_DO_NOT, false);
    }
    if (only != "crafted") {
        const struct {
            const char* name;
            int width, height, frames;
        } ordinary[] = {
            {"640 x 480, 300 frames", 640, 480, 300},     {"1000 x 1000, 100 frames", 1000, 1000, 100},
            {"1280 x 720, 60 frames", 1280, 720, 60},     {"1920 x 1080, 40 frames", 1920, 1080, 40},
            {"800 x 450, 200 frames", 800, 450, 200},     {"400 x 400, 400 frames", 400, 400, 400},
            {"320 x 240, 600 frames", 320, 240, 600},     {"1000 x 1000, 20 frames", 1000, 1000, 20},
        };
        for (const auto& o : ordinary) {
            cases.push_back({o.name, folder / ("ordinary" + std::to_string(cases.size()) + ".gif"), false});
            bench::write_ordinary_gif(cases.back().path, o.width, o.height, o.frames);
        }
        // At the edge of the work budget, in the costliest pixels.
        cases.push_back({"640 x 480, 430 frames of noise", folder / "noise.gif", false});
        bench::write_ordinary_gif(cases.back().path, 640, 480, 430, true);
    }
    std::printf("budgets: viewer 64 MiB, grid 16 MiB; the grid's tier 320, the viewer's screen-size request 1920\n");
    std::printf("  %-30s %9s %9s %9s\n", "", "CPU ms", "wall ms", "peak MiB");
    for (const Case& c : cases) {
        std::printf("%s, %ju bytes\n", c.name, static_cast<std::uintmax_t>(fs::file_size(c.path)));
        report("floor: giflib reads all", [&] { return slurp(c.path); });
        report("animation, grid 320", [&] { return animation(c.path, true, 320, grid_animation_budget); });
        report("animation, screen 1920", [&] { return animation(c.path, true, 1920, viewer_animation_budget); });
        report("animation, native", [&] { return animation(c.path, false, 0, viewer_animation_budget); });
        if (!c.crafted) continue;
        report("still, native", [&] { return still(c.path, false, 0); });
        report("still, screen 1920", [&] { return still(c.path, true, 1920); });
        report("still, grid 256", [&] { return still(c.path, true, 256); });
    }
    return 0;
}
