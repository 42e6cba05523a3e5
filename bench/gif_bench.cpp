// The crafted 89-byte GIF (an 11000 x 11000 screen, three 1 x 1 frames with "restore previous")
// and a legitimate 1000 x 1000 GIF of 20 frames: time and peak resident memory of the animation
// decode at native size and at size 800, and of the still decode that the worker falls back to.
// Usage: gif_bench
#include <gif_lib.h>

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

void write_gif(const fs::path& path, int width, int height, int frames, int frame_side, int disposal) {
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
        EGifPutImageDesc(gif, 0, 0, frame_side, frame_side, false, nullptr);
        for (int y = 0; y < frame_side; ++y) {
            for (int x = 0; x < frame_side; ++x) row[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(1 + (x + y + f) % 3);
            EGifPutLine(gif, row.data(), frame_side);
        }
    }
    EGifCloseFile(gif, &error);
}

void report(const char* name, const std::function<std::string()>& run) {
    std::string outcome;
    std::uint64_t growth = 0;
    const double ms = bench::milliseconds([&] { growth = tolvanex::testing::peak_growth([&] { outcome = run(); }); });
    std::printf("%-40s %10.1f ms %10.1f MiB  %s\n", name, ms, growth / 1048576.0, outcome.c_str());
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

}  // namespace

int main() {
    const tolvanex::testing::TempDir folder;
    const fs::path crafted = folder / "screen.gif";
    write_gif(crafted, 11000, 11000, 3, 1, DISPOSE_PREVIOUS);
    const fs::path normal = folder / "normal.gif";
    write_gif(normal, 1000, 1000, 20, 1000, DISPOSE_PREVIOUS);
    std::printf("crafted GIF: %ju bytes; budgets: viewer 64 MiB, grid 16 MiB\n\n", static_cast<std::uintmax_t>(fs::file_size(crafted)));
    std::printf("%-40s %13s %14s\n", "", "time", "peak growth");
    for (const auto& [name, path] : {std::pair{"crafted", crafted}, std::pair{"1000x1000, 20 frames", normal}}) {
        const std::string n = name;
        report((n + ": animation, native").c_str(), [&] { return animation(path, false, 0, tolvanex::viewer_animation_budget); });
        report((n + ": animation, size 800").c_str(), [&] { return animation(path, true, 800, tolvanex::grid_animation_budget); });
        report((n + ": still, native").c_str(), [&] { return still(path, false, 0); });
        report((n + ": still, size 800").c_str(), [&] { return still(path, true, 800); });
    }
    return 0;
}
