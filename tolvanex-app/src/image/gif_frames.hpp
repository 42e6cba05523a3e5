#pragma once
// giflib over an opened file, shared by the still decode and the animation decode.
#include <gif_lib.h>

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

// Draws the image whose descriptor was just read onto the canvas, reading its rows and skipping
// the `transparent` index (-1: none). Canvas rows not yet allocated are allocated as rows arrive.
std::optional<std::string> draw_gif_image(GifFileType* gif, int transparent, DecodedImage& canvas,
                                          const GifInput& input);

}  // namespace tolvanex
