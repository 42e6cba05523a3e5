#pragma once
// The image pipeline's textures in OpenGL. Used on the UI thread while the window's context is
// current; a texture is deleted with its last handle, which the UI thread holds.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "textures/texture_sink.hpp"

namespace tolvanex {

class GlTextureSink final : public TextureSink {
public:
    // Reads the limits of the current context.
    GlTextureSink();

    // Linear filtering, clamped to the edge, no mipmaps, tightly packed unpremultiplied RGBA.
    // An image larger than the GPU's largest texture becomes several tiles.
    std::expected<TextureHandle, std::string> create_texture(std::string_view name, std::uint32_t width,
                                                             std::uint32_t height,
                                                             std::span<const std::uint8_t> rgba) override;

    std::uint32_t max_texture_size() const { return max_size_; }

private:
    std::uint32_t max_size_;
    void (*label_)(unsigned, unsigned, int, const char*) = nullptr;  // glObjectLabel, when present
    int max_label_length_ = 0;
};

}  // namespace tolvanex
