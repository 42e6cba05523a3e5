#pragma once
// The image pipeline's textures in OpenGL. Used on the UI thread while the window's context is
// current. A texture is deleted with its last handle; a handle that goes while the context is not
// current leaves its names to the sink, which deletes them at its next upload.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textures/texture_sink.hpp"

namespace tolvanex {

class GlTextureSink final : public TextureSink {
public:
    // Reads the limits of the current context, whose textures this sink makes.
    GlTextureSink();

    // Linear filtering, clamped to the edge, no mipmaps, tightly packed unpremultiplied RGBA.
    // An image larger than the GPU's largest texture becomes several tiles. A texture made by
    // `allocate_texture` is a stack of bands of rows (tiles of at most 8 MiB), each of which gets
    // its memory at the first write into it.
    std::expected<TextureHandle, std::string> create_texture(std::string_view name, std::uint32_t width,
                                                             std::uint32_t height,
                                                             std::span<const std::uint8_t> rgba) override;
    std::expected<TextureHandle, std::string> allocate_texture(std::string_view name, std::uint32_t width,
                                                               std::uint32_t height) override;
    std::optional<std::string> write_rows(const Texture& texture, std::uint32_t first_row,
                                          std::span<const std::uint8_t> rgba) override;

    // Deletes the textures kept for reuse (a texture of one tile up to 1 MiB is kept when its last
    // handle goes, 16 MiB of them at most, and a new image of its size is written into it).
    void release_spares() override;

    std::uint32_t max_texture_size() const { return max_size_; }
    // Counts every texture made, written or deleted: a frame after a change may show other pixels
    // under the same texture names.
    std::uint64_t changes() const;

    struct ReleasedNames;

private:
    // Named textures with their options but no memory yet, `tile_rows` rows high at most.
    std::vector<TextureTile> make_tiles(std::string_view name, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t tile_rows);
    std::expected<TextureHandle, std::string> rewrite_spare(unsigned spare, std::string_view name, std::uint32_t width,
                                                            std::uint32_t height, std::span<const std::uint8_t> rgba);
    void label(unsigned texture, std::string_view name);
    std::expected<TextureHandle, std::string> finish_texture(std::uint32_t width, std::uint32_t height,
                                                             std::vector<TextureTile> tiles, unsigned error);
    void delete_released_names();

    const void* context_;  // the context whose textures these are
    std::uint32_t max_size_;
    void (*label_)(unsigned, unsigned, int, const char*) = nullptr;  // glObjectLabel, when present
    int max_label_length_ = 0;
    std::shared_ptr<ReleasedNames> released_;
};

}  // namespace tolvanex
