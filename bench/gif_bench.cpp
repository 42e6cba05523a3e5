// GIFs that once held a decode thread for seconds or took hundreds of MiB, next to an ordinary
// one: an 89-byte GIF of an 11000 x 11000 screen with three 1 x 1 frames; 46 KB and 460 KB GIFs
// of thousands of 1 x 1 frames scattered over such a screen; a 1000 x 1000 GIF of 20 full frames.
// For each, the CPU time, wall time and peak resident growth of the animation decode and of the
// still decode (which the worker falls back to) at the sizes the grid and the viewer ask for,
// and as the floor giflib alone reading every frame (DGifSlurp).
// Usage: gif_bench
#include <gif_lib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "image/animation.hpp"
#include "image/decode.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Frames of frame_side x frame_side pixels; `scatter` places each at another spot of the screen.
void write_gif(const fs::path& path, int width, int height, int frames, int frame_side, int disposal, bool scatter) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* palette = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, 2, 0, palette);
    GifFreeMapObject(palette);
    std::vector<GifPixelType> row(static_cast<std::size_t>(frame_side));
    for (int f = 0; f < frames; ++f) {
        GraphicsControlBlock control{disposal, false, 5, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
        const int left = scatter ? static_cast<int>((f * 7919u) % static_cast<unsigned>(width)) : 0;
        const int top = scatter ? static_cast<int>((f * 104729u) % static_cast<unsigned>(height)) : 0;
        EGifPutImageDesc(gif, left, top, frame_side, frame_side, false, nullptr);
        for (int y = 0; y < frame_side; ++y) {
            for (int x = 0; x < frame_side; ++x) row[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(1 + (x + y + f) % 3);
            EGifPutLine(gif, row.data(), frame_side);
        }
    }
    EGifCloseFile(gif, &error);
}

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

int main() {
    using tolvanex::grid_animation_budget;
    using tolvanex::viewer_animation_budget;
    const tolvanex::testing::TempDir folder;
    struct Case {
        const char* name;
        fs::path path;
    };
    const std::vector<Case> cases = {
        {"89 B, 11000 x 11000, 3 frames", folder / "screen.gif"},
        {"11000 x 11000, 2000 tiny frames", folder / "tiny2000.gif"},
        {"11000 x 11000, 20000 tiny frames", folder / "tiny20000.gif"},
        {"1000 x 1000, 20 frames", folder / "normal.gif"},
    };
    write_gif(cases[0].path, 11000, 11000, 3, 1, DISPOSE_PREVIOUS, false);
    write_gif(cases[1].path, 11000, 11000, 2000, 1, DISPOSE_DO_NOT, true);
    write_gif(cases[2].path, 11000, 11000, 20000, 1, DISPOSE_DO_NOT, true);
    write_gif(cases[3].path, 1000, 1000, 20, 1000, DISPOSE_PREVIOUS, false);
    std::printf("budgets: viewer 64 MiB, grid 16 MiB; the viewer's screen-size request is 1920\n");
    std::printf("  %-30s %9s %9s %9s\n", "", "CPU ms", "wall ms", "peak MiB");
    for (const Case& c : cases) {
        std::printf("%s, %ju bytes\n", c.name, static_cast<std::uintmax_t>(fs::file_size(c.path)));
        report("floor: giflib reads all", [&] { return slurp(c.path); });
        report("animation, native", [&] { return animation(c.path, false, 0, viewer_animation_budget); });
        report("animation, screen 1920", [&] { return animation(c.path, true, 1920, viewer_animation_budget); });
        report("animation, grid 800", [&] { return animation(c.path, true, 800, grid_animation_budget); });
        report("still, native", [&] { return still(c.path, false, 0); });
        report("still, screen 1920", [&] { return still(c.path, true, 1920); });
        report("still, grid 256", [&] { return still(c.path, true, 256); });
    }
    return 0;
}
