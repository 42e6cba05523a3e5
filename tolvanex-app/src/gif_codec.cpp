/*
 * Decodes the first image of a GIF with giflib into an RGBA canvas of the screen's size, or gives
 * only that size. giflib pulls bytes through read_input from the Input passed as its user data,
 * and Input keeps the stream's read error so that gif_error can report it in place of giflib's own
 * code. read_gif walks the records: each extension before the image is read to its end, a graphic
 * control block setting the transparent index, and the first image descriptor is drawn by
 * draw_frame, which ends the decode.
 */
#include <array>
#include <gif_lib.h>
#include <memory>
#include <optional>
#include <vector>

#include "image_buffer.hpp"
#include "library_codecs.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

struct Input {
    explicit Input(const PhotoFile& file) : stream(file) {}
    platform::FileStream stream;
    // Zero until a read fails, then the stream's error code.
    int read_error = 0;
};

// A failed read hands giflib no bytes and keeps its code; a negative length reads nothing.
int read_input(GifFileType* gif, GifByteType* out, int length) {
    auto* input = static_cast<Input*>(gif->UserData);
    const auto n = input->stream.read({out, static_cast<std::size_t>(std::max(length, 0))});
    if (!n) {
        input->read_error = n.error();
        return 0;
    }
    return static_cast<int>(*n);
}

struct Close {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

std::string gif_error(int code, const Input& input) {
    if (input.read_error != 0) return platform::os_error_text(input.read_error);
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "GIF decoding error";
}

// Draws the frame whose descriptor was just read onto the canvas, skipping transparent pixels.
std::optional<std::string> draw_frame(GifFileType* gif, int transparent, DecodedImage& canvas, const Input& input) {
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return "The GIF image has no colour table";
    // One row of the frame, refilled for each row the decoder gives.
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Interlaced rows arrive in four passes.
    constexpr std::array<int, 4> pass_start = {0, 4, 2, 1};
    // Pass 0 gives rows 0, 8, 16…, pass 1 rows 4, 12…, pass 2 rows 2, 6…, pass 3 the odd rows.
    constexpr std::array<int, 4> pass_step = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? pass_start[pass] : 0;
        const int step = desc.Interlace ? pass_step[pass] : 1;
        for (int row = start; row < desc.Height; row += step) {
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error, input);
            const long y = static_cast<long>(desc.Top) + row;
            // Rows and columns off the canvas are still read, so the decoder stays in step, but
            // are not drawn.
            if (y >= static_cast<long>(canvas.height)) continue;
            // Four bytes a pixel: with a width of 100, row 3 starts at byte 1200.
            std::uint8_t* out = canvas.pixels.data() + static_cast<std::size_t>(y) * canvas.width * 4;
            for (int x = 0; x < desc.Width; ++x) {
                const long cx = static_cast<long>(desc.Left) + x;
                if (cx >= static_cast<long>(canvas.width) || line[x] == transparent) continue;
                // An index beyond the table is drawn black.
                const GifColorType c = line[x] < map->ColorCount ? map->Colors[line[x]] : GifColorType{0, 0, 0};
                std::uint8_t* p = out + cx * 4;
                p[0] = c.Red;
                p[1] = c.Green;
                p[2] = c.Blue;
                // Drawn pixels are opaque; skipped ones keep what the canvas held.
                p[3] = 255;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<DecodedImage, std::string> read_gif(const PhotoFile& file, bool header_only) {
    Input input(file);
    int error = 0;
    const std::unique_ptr<GifFileType, Close> gif(DGifOpen(&input, read_input, &error));
    if (!gif) return std::unexpected(gif_error(error, input));
    // Only the screen size; no pixels.
    if (header_only) {
        DecodedImage size;
        size.width = static_cast<std::uint32_t>(gif->SWidth);
        size.height = static_cast<std::uint32_t>(gif->SHeight);
        return size;
    }
    auto canvas = allocate_image(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight));
    if (!canvas) return canvas;

    // -1 matches no index, so nothing is transparent until a graphic control block says so.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
            if (auto failure = draw_frame(gif.get(), transparent, *canvas, input)) return std::unexpected(*failure);
            // Only the first image is drawn; later frames are never read.
            return canvas;
        }
        if (type != EXTENSION_RECORD_TYPE) return std::unexpected("The GIF file has no image");
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
        // The graphic control block of the frame that follows: flag bit 0 and the transparent index.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            // block[0] is the block's length, block[1] its flags. With flags 0x01 and block[4]
            // equal to 7, index 7 is skipped.
            transparent = (block[1] & 1) != 0 ? block[4] : -1;
        }
        // The rest of the extension is read so that the next record type is read where it starts.
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
        }
    }
}

}  // namespace tolvanex
