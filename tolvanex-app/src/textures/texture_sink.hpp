#pragma once
// The pipeline's view of the GPU: it creates textures through this interface (the user interface
// implements it with OpenGL, tests with a recording fake) and holds them by counted handles.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvanex {

// One GPU texture and the part of the image it shows, in image pixels.
struct TextureTile {
    std::uint64_t id = 0;  // the GPU's name of the texture
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One image on the GPU: usually one tile; an image larger than the GPU's largest texture, or one
// made by `allocate_texture` (a sink may make it of bands of rows), is split into tiles that are
// drawn side by side as one image. The GPU textures are deleted when
// the last handle goes, which happens on the UI thread.
class Texture {
public:
    Texture(std::uint32_t width, std::uint32_t height, std::vector<TextureTile> tiles)
        : width_(width), height_(height), tiles_(std::move(tiles)) {}
    virtual ~Texture() = default;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const std::vector<TextureTile>& tiles() const { return tiles_; }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<TextureTile> tiles_;
};

using TextureHandle = std::shared_ptr<const Texture>;

// The refusal of pixels that are not exactly width * height * 4 bytes.
std::string pixel_count_error(std::uint32_t width, std::uint32_t height, std::size_t bytes);

class TextureSink {
public:
    virtual ~TextureSink() = default;

    // A texture of `rgba` (unpremultiplied, width * height * 4 bytes, rows top to bottom) with
    // linear filtering, coordinates clamped to the edge and no mipmaps, named `name` for
    // debugging tools. Fails with a text the user can read.
    virtual std::expected<TextureHandle, std::string> create_texture(std::string_view name, std::uint32_t width,
                                                                     std::uint32_t height,
                                                                     std::span<const std::uint8_t> rgba) = 0;

    // A texture like `create_texture`'s whose pixels are written afterwards by `write_rows`: a
    // large image is copied over several frames, so that no frame stalls on one long copy.
    virtual std::expected<TextureHandle, std::string> allocate_texture(std::string_view name, std::uint32_t width,
                                                                       std::uint32_t height) = 0;
    // Writes whole rows of the image, from `first_row` on, into a texture that `allocate_texture`
    // of this sink made; `rgba` holds those rows (a multiple of width * 4 bytes). Fails with a text
    // the user can read.
    virtual std::optional<std::string> write_rows(const Texture& texture, std::uint32_t first_row,
                                                  std::span<const std::uint8_t> rgba) = 0;

    // Lets go of what the sink keeps beyond the live textures (textures kept to be written again).
    virtual void release_spares() {}
};

}  // namespace tolvanex
