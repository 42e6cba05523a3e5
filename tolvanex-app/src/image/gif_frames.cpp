/*
 * Connects giflib to the program's file stream and draws GIF images onto an RGBA canvas. open_gif
 * installs read_input as giflib's read callback, with the GifInput as user data, so a failed read
 * is stored there and gif_error prefers its system text. sampling_step chooses how coarsely a
 * large screen is sampled. draw_gif_image then maps screen pixels to canvas cells with
 * sampled_pixel and first_cell_from, growing the canvas with grow_rows as rows arrive.
 */
#include "image/gif_frames.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "image/image_buffer.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

// giflib's read callback returns the number of bytes delivered. Returning 0 after a stream error
// ends decoding, with the error kept for gif_error. A negative length reads nothing.
int read_input(GifFileType* gif, GifByteType* out, int length) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    const auto n = input->stream.read({out, static_cast<std::size_t>(std::max(length, 0))});
    if (!n) {
        input->read_error = n.error();
        return 0;
    }
    return static_cast<int>(*n);
}

}  // namespace

std::expected<GifHandle, std::string> open_gif(GifInput& input) {
    int error = 0;
    GifHandle gif(DGifOpen(&input, read_input, &error));
    // DGifOpen returns null on failure and leaves its code in `error`.
    if (!gif) return std::unexpected(gif_error(error, input));
    return gif;
}

std::string gif_error(int code, const GifInput& input) {
    if (input.read_error != 0) return platform::os_error_text(input.read_error);
    // GifErrorString gives null for a code it does not know.
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "GIF decoding error";
}

std::uint32_t sampling_step(std::uint32_t width, std::uint32_t height, std::uint64_t limit) {
    std::uint32_t step = 1;
    const auto cells = [&](std::uint32_t side) { return (std::uint64_t{side} + step - 1) / step; };
    while (cells(width) * cells(height) * 4 > limit && step < std::max(width, height)) ++step;
    return step;
}

std::optional<std::string> draw_gif_image(GifFileType* gif, int transparent, DecodedImage& canvas,
                                          const GifInput& input, std::uint32_t step, bool last) {
    const GifImageDesc& desc = gif->Image;
    // A local colour table takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return "The GIF image has no colour table";
    // At step 1 the canvas is the screen; when sampling, the screen size comes from the GIF's
    // descriptor, taken as at least 1.
    const std::uint64_t screen_width = step == 1 ? canvas.width : static_cast<std::uint64_t>(std::max(gif->SWidth, 1));
    const std::uint64_t screen_height = step == 1 ? canvas.height : static_cast<std::uint64_t>(std::max(gif->SHeight, 1));
    // The canvas columns whose screen pixels this image covers.
    const auto left = static_cast<std::uint64_t>(std::max(desc.Left, 0));
    const std::uint64_t right = left + static_cast<std::uint64_t>(std::max(desc.Width, 0));
    const std::uint64_t first_column = first_cell_from(left, step, screen_width, canvas.width);
    // Columns beyond the screen's right edge are not drawn.
    const std::uint64_t end_column = first_cell_from(std::min(right, screen_width), step, screen_width, canvas.width);
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Interlaced rows arrive in four passes.
    constexpr std::array<int, 4> pass_start = {0, 4, 2, 1};
    constexpr std::array<int, 4> pass_step = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? pass_start[pass] : 0;
        const int row_step = desc.Interlace ? pass_step[pass] : 1;
        for (int row = start; row < desc.Height; row += row_step) {
            // Every row is read, even one that is skipped below, because giflib only advances
            // through the image data by reading lines.
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error, input);
            const std::uint64_t y = static_cast<std::uint64_t>(std::max(desc.Top, 0)) + static_cast<std::uint64_t>(row);
            // Rows come top to bottom: the rest of the last image lies below the screen too.
            if (y >= screen_height && last && passes == 1) return std::nullopt;
            if (y >= screen_height) continue;
            const std::uint64_t cy = y / step;
            // A row is drawn only when it is the sampled row of its cell. With step 3, cell 0
            // samples row 1, so rows 0 and 2 are read and dropped.
            if (cy >= canvas.height || sampled_pixel(cy, step, screen_height) != y) continue;
            // Allocates canvas rows up to this one, so an image that breaks off early never costs
            // the whole canvas.
            grow_rows(canvas, cy + 1);
            std::uint8_t* out = canvas.pixels.data() + static_cast<std::size_t>(cy) * canvas.width * 4;
            const GifPixelType* from = line.data();
            // The screen column of canvas column cx, as sampled_pixel gives it, counted along.
            std::uint64_t x = first_column * step + step / 2;
            for (std::uint64_t cx = first_column; cx < end_column; ++cx, x += step) {
                // The sampled column is clamped to the screen's last column and then made relative
                // to the image's own row.
                const GifPixelType index = from[std::min(x, screen_width - 1) - left];
                // Transparent pixels leave whatever the canvas already holds. The index is never
                // negative, so -1 matches no pixel.
                if (index == transparent) continue;
                // An index beyond the table is drawn black.
                const GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
                std::uint8_t* p = out + cx * 4;
                p[0] = c.Red;
                p[1] = c.Green;
                p[2] = c.Blue;
                p[3] = 255;
            }
        }
    }
    return std::nullopt;
}

}  // namespace tolvanex
