#include <algorithm>

#include "image/codecs/library_codecs.hpp"
#include "image/gif_frames.hpp"
#include "image/image_buffer.hpp"

namespace tolvanex {

namespace {

// The most a screen composed for a reduced picture may hold.
constexpr std::uint64_t reduced_screen_limit = 16ull << 20;

std::expected<DecodedImage, std::string> read(const PhotoFile& file, bool header_only, const WantedSize& wanted) {
    GifInput input(file);
    const auto opened = open_gif(input);
    if (!opened) return std::unexpected(opened.error());
    GifFileType* gif = opened->get();
    const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    if (header_only) {
        DecodedImage size;
        size.width = width;
        size.height = height;
        return size;
    }
    // Sampled no more coarsely than the picture needs, nor more finely than the limit allows.
    std::uint32_t step = 1;
    if (const auto picture = wanted ? wanted({width, height}) : std::nullopt; picture && width > 0 && height > 0) {
        const std::uint32_t coarsest =
            std::max(1u, std::min(width / std::max(picture->width, 1u), height / std::max(picture->height, 1u)));
        step = std::min(coarsest, sampling_step(width, height, reduced_screen_limit));
    }
    // The screen's rows are allocated as the first frame's rows are decoded, the rest at the end.
    const auto cells = [&](std::uint32_t side) { return (std::uint64_t{side} + step - 1) / step; };
    auto canvas = image_without_pixels(cells(width), cells(height));
    if (!canvas) return canvas;

    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
            // Every pixel of a row is decoded, on the screen or not: a row wider than the screen
            // must not cost more than the largest image allowed.
            const GifImageDesc& desc = gif->Image;
            const int rows = std::clamp(std::min(desc.Height, gif->SHeight - desc.Top), 0, desc.Height);
            if (rows > 0 && desc.Width > 0) {
                auto error = allocation_error(static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(rows));
                if (error) return std::unexpected(*error);
            }
            if (auto failure = draw_gif_image(gif, transparent, *canvas, input, step, true)) {
                return std::unexpected(*failure);
            }
            grow_rows(*canvas, canvas->height);
            return canvas;
        }
        if (type != EXTENSION_RECORD_TYPE) return std::unexpected("The GIF file has no image");
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
        // The graphic control block of the frame that follows: flag bit 0 and the transparent index.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            transparent = (block[1] & 1) != 0 ? block[4] : -1;
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
        }
    }
}

}  // namespace

std::expected<DecodedImage, std::string> read_gif(const PhotoFile& file, bool header_only) {
    return read(file, header_only, {});
}

std::expected<DecodedImage, std::string> read_gif_for(const PhotoFile& file, const WantedSize& wanted) {
    return read(file, false, wanted);
}

}  // namespace tolvanex
