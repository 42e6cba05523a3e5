#include "image/codecs/library_codecs.hpp"
#include "image/gif_frames.hpp"
#include "image/image_buffer.hpp"

namespace tolvanex {

std::expected<DecodedImage, std::string> read_gif(const PhotoFile& file, bool header_only) {
    GifInput input(file);
    const auto opened = open_gif(input);
    if (!opened) return std::unexpected(opened.error());
    GifFileType* gif = opened->get();
    if (header_only) {
        DecodedImage size;
        size.width = static_cast<std::uint32_t>(gif->SWidth);
        size.height = static_cast<std::uint32_t>(gif->SHeight);
        return size;
    }
    // The screen's rows are allocated as the first frame's rows are decoded, the rest at the end.
    auto canvas = image_without_pixels(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight));
    if (!canvas) return canvas;

    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
            if (auto failure = draw_gif_image(gif, transparent, *canvas, input)) return std::unexpected(*failure);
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

}  // namespace tolvanex
