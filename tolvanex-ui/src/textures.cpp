#include "textures.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "common/text_format.hpp"

namespace tolvanex {

namespace {

class GlTexture final : public Texture {
public:
    GlTexture(std::uint32_t width, std::uint32_t height, std::vector<TextureTile> tiles, GLFWwindow* context)
        : Texture(width, height, std::move(tiles)), context_(context) {}

    ~GlTexture() override {
        // Without its context current (the window is gone) there is nothing left to delete.
        if (glfwGetCurrentContext() != context_) return;
        for (const TextureTile& tile : tiles()) {
            const auto name = static_cast<GLuint>(tile.id);
            glDeleteTextures(1, &name);
        }
    }

private:
    GLFWwindow* context_;
};

// The unpack state that the upload changes, put back afterwards for other code of the context.
class UnpackState {
public:
    UnpackState() {
        for (std::size_t i = 0; i < std::size(names_); ++i) glGetIntegerv(names_[i], &saved_[i]);
    }
    ~UnpackState() {
        for (std::size_t i = 0; i < std::size(names_); ++i) glPixelStorei(names_[i], saved_[i]);
    }
    UnpackState(const UnpackState&) = delete;
    UnpackState& operator=(const UnpackState&) = delete;

private:
    static constexpr GLenum names_[] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS,
                                        GL_UNPACK_SKIP_ROWS};
    GLint saved_[std::size(names_)] = {};
};

std::string gl_error_text(GLenum error) {
    if (error == GL_OUT_OF_MEMORY) return "out of video memory";
    return format_text("OpenGL error {}", static_cast<unsigned>(error));
}

}  // namespace

GlTextureSink::GlTextureSink() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    max_size_ = static_cast<std::uint32_t>(std::max(size, 1));
    if (glfwExtensionSupported("GL_KHR_debug")) {
        label_ = reinterpret_cast<decltype(label_)>(glfwGetProcAddress("glObjectLabel"));
        glGetIntegerv(GL_MAX_LABEL_LENGTH, &max_label_length_);
    }
}

std::expected<TextureHandle, std::string> GlTextureSink::create_texture(std::string_view name, std::uint32_t width,
                                                                        std::uint32_t height,
                                                                        std::span<const std::uint8_t> rgba) {
    if (width == 0 || height == 0 || rgba.size() != std::uint64_t{width} * height * 4) {
        return std::unexpected(format_text("Cannot show an image of {}x{} pixels from {} bytes", width, height,
                                           rgba.size()));
    }
    while (glGetError() != GL_NO_ERROR) {
    }  // earlier errors of other code are not ours

    std::vector<TextureTile> tiles;
    const UnpackState restore;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(width));
    GLenum error = GL_NO_ERROR;
    for (std::uint32_t y = 0; y < height && error == GL_NO_ERROR; y += max_size_) {
        for (std::uint32_t x = 0; x < width && error == GL_NO_ERROR; x += max_size_) {
            TextureTile tile{0, x, y, std::min(max_size_, width - x), std::min(max_size_, height - y)};
            GLuint texture = 0;
            glGenTextures(1, &texture);
            tile.id = texture;
            tiles.push_back(tile);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, static_cast<GLint>(x));
            glPixelStorei(GL_UNPACK_SKIP_ROWS, static_cast<GLint>(y));
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(tile.width), static_cast<GLsizei>(tile.height),
                         0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            if (label_ != nullptr && max_label_length_ > 0) {
                const auto length = std::min<std::size_t>(name.size(), static_cast<std::size_t>(max_label_length_ - 1));
                label_(GL_TEXTURE, texture, static_cast<GLsizei>(length), name.data());
            }
            error = glGetError();
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Made before the check, so that a failure deletes what was created.
    auto texture = std::make_shared<const GlTexture>(width, height, std::move(tiles), glfwGetCurrentContext());
    if (error != GL_NO_ERROR) {
        return std::unexpected(format_text("Cannot create a texture of {}x{} pixels: {}", width, height,
                                           gl_error_text(error)));
    }
    return texture;
}

}  // namespace tolvanex
