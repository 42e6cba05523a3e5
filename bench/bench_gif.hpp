#pragma once
// GIF files for the benchmarks, written with giflib: crafted ones of many tiny frames, and
// ordinary ones as phones and screen recorders make them.
#include <gif_lib.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// Frames of frame_side x frame_side pixels; `scatter` places each at another spot of the screen.
inline void write_gif(const fs::path& path, int width, int height, int frames, int frame_side, int disposal, bool scatter) {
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

// An ordinary animation: every frame redrawn whole, bands of 200 colours moving across the
// picture, as a screen recording or a converted video clip looks to the coder; with `noise`
// every pixel is random instead, the costliest pixels to decode.
inline void write_ordinary_gif(const fs::path& path, int width, int height, int frames, bool noise = false) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i * 7)};
    }
    ColorMapObject* palette = GifMakeMapObject(256, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, 8, 0, palette);
    GifFreeMapObject(palette);
    std::vector<GifPixelType> row(static_cast<std::size_t>(width));
    std::uint32_t state = 2463534242u;
    for (int f = 0; f < frames; ++f) {
        GraphicsControlBlock control{DISPOSE_DO_NOT, false, 4, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                row[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(noise ? state : (x + y + 3 * f) / 16 % 200);
            }
            EGifPutLine(gif, row.data(), width);
        }
    }
    EGifCloseFile(gif, &error);
}

}  // namespace bench
