#pragma once
// giflib over an opened file, shared by the still decode and the animation decode.
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "image/decoded_image.hpp"
#include "platform/photo_file.hpp"

namespace tolvanex {

// What giflib reads from, remembering a failed read so that it is reported as such.
struct GifInput {
    explicit GifInput(const platform::PhotoFile& file) : stream(file) {}
    platform::FileStream stream;
    int read_error = 0;
};

struct GifClose {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifClose>;

// Starts the decoder over `input`, which must outlive the handle; it reads the screen descriptor.
std::expected<GifHandle, std::string> open_gif(GifInput& input);

// The system's text for a failed read, else giflib's text for `code`.
std::string gif_error(int code, const GifInput& input);

// A screen too large to compose whole is composed on every step-th pixel of every step-th row:
// canvas cell c holds the screen pixel min(c * step + step / 2, side - 1). Disposal and
// transparency act on those pixels exactly as on the whole screen.
inline std::uint64_t sampled_pixel(std::uint64_t cell, std::uint32_t step, std::uint64_t side) {
    return std::min<std::uint64_t>(cell * step + step / 2, side - 1);
}
// The first of `cells` cells whose screen pixel lies at or beyond `v`; `cells` when none does.
inline std::uint64_t first_cell_from(std::uint64_t v, std::uint32_t step, std::uint64_t side, std::uint64_t cells) {
    if (v >= side) return cells;
    const std::uint64_t half = step / 2;
    return v <= half ? 0 : std::min<std::uint64_t>(cells, (v - half + step - 1) / step);
}

// The smallest sampling step that brings a width x height screen within `limit` bytes of RGBA.
std::uint32_t sampling_step(std::uint32_t width, std::uint32_t height, std::uint64_t limit);

// Draws the image whose descriptor was just read onto the canvas, reading its rows and skipping
// the `transparent` index (-1: none). Canvas rows not yet allocated are allocated as rows arrive.
// With `step` above 1 the canvas holds the sampled pixels of the GIF's screen. With `last` set no
// image is read after this one, so rows below the screen are not even decoded.
std::optional<std::string> draw_gif_image(GifFileType* gif, int transparent, DecodedImage& canvas,
                                          const GifInput& input, std::uint32_t step = 1, bool last = false);

}  // namespace tolvanex
