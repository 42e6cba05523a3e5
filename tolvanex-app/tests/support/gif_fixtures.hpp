/*
 * Writes GIF files frame by frame through giflib. One 16-colour global palette serves every frame,
 * an optional NETSCAPE2.0 loop extension comes before the frames, and each frame gets its own
 * graphics control extension ahead of its image descriptor. A failed giflib call ends the function
 * through a gtest assertion.
 */
#pragma once
// GIF files written with giflib at test time.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tolvanex::testing {

// `left` and `top` place the frame on the logical screen. `indices` must hold width * height
// entries. The defaults are one red pixel at the origin.
struct GifFrame {
    int left = 0, top = 0, width = 1, height = 1;
    std::vector<std::uint8_t> indices = {1};  // palette indices, rows top to bottom
    int delay_cs = 0;                         // hundredths of a second
    int disposal = DISPOSAL_UNSPECIFIED;
    int transparent = NO_TRANSPARENT_COLOR;
    bool interlace = false;  // `indices` still top to bottom; written in pass order
};

// Palette: 0 black, 1 red, 2 green, 3 blue, then greys 4 * 16 ... 15 * 16.
inline GifColorType gif_colour(int index) {
    // Only indices 0 to 15 reach the written palette. Above that the byte cast wraps, e.g. 16
    // gives 256 -> 0.
    switch (index) {
        case 0: return {0, 0, 0};
        case 1: return {255, 0, 0};
        case 2: return {0, 255, 0};
        case 3: return {0, 0, 255};
        default: {
            const auto grey = static_cast<GifByteType>(index * 16);
            return {grey, grey, grey};
        }
    }
}

// `loop`: the NETSCAPE2.0 repeat count, none for no loop extension.
inline void write_gif(const std::filesystem::path& file, int width, int height, const std::vector<GifFrame>& frames,
                      std::optional<int> loop = std::nullopt) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(file.c_str(), false, &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    // Selects GIF89, which the graphics control and application extensions below belong to.
    EGifSetGifVersion(gif, true);
    GifColorType colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = gif_colour(i);
    ColorMapObject* palette = GifMakeMapObject(16, colours);
    ASSERT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, palette), GIF_OK);
    GifFreeMapObject(palette);
    if (loop) {
        // The sub-block id 1 is followed by the count low byte first, e.g. 300 gives {1, 44, 1}.
        GifByteType count[3] = {1, static_cast<GifByteType>(*loop & 0xff), static_cast<GifByteType>(*loop >> 8)};
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        EGifPutExtensionBlock(gif, 3, count);
        EGifPutExtensionTrailer(gif);
    }
    for (const GifFrame& frame : frames) {
        // Written before its image descriptor, so the delay, disposal and transparency apply to
        // this frame only.
        GraphicsControlBlock control{frame.disposal, false, frame.delay_cs, frame.transparent};
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
        // No local colour map is given, so the frame uses the global palette.
        ASSERT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlace, nullptr),
                  GIF_OK);
        std::vector<int> rows;
        if (frame.interlace) {
            // The four GIF interlace passes as start row and step. For a height of 5 the rows go
            // out as 0, 4, 2, 1, 3.
            static constexpr int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
            for (const auto& pass : passes) {
                for (int row = pass[0]; row < frame.height; row += pass[1]) rows.push_back(row);
            }
        } else {
            for (int row = 0; row < frame.height; ++row) rows.push_back(row);
        }
        for (const int row : rows) {
            // Takes row `row` out of the top-to-bottom `indices`, whatever order the rows are
            // written in.
            std::vector<GifPixelType> line(frame.indices.begin() + row * frame.width,
                                           frame.indices.begin() + (row + 1) * frame.width);
            ASSERT_EQ(EGifPutLine(gif, line.data(), frame.width), GIF_OK);
        }
    }
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK) << GifErrorString(error);
}

}  // namespace tolvanex::testing
