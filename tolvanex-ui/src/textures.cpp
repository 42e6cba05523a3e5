#include "textures.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/text_format.hpp"
#include "window/gl_context.hpp"

namespace tolvanex {

namespace {

// The most memory one band of a texture made by `allocate_texture` takes: what the texture manager
// writes in one frame, so that each frame's stripe fills (and makes) about one band.
constexpr std::uint64_t band_bytes = 8'388'608;

// Textures of one tile up to this size are kept when their last handle goes, up to the second
// figure in all, to be written again by a new image of their size: a fresh texture's memory costs
// a software renderer more than the copy into it (the kernel hands it out and it is cleared),
// and grid thumbnails come in a few sizes.
constexpr std::uint64_t spare_texture_bytes = 1'048'576;
constexpr std::uint64_t spare_bytes_kept = 16'777'216;

}  // namespace

// Names of textures whose last handle went while their context was not current, and the spare
// textures kept for reuse.
struct GlTextureSink::ReleasedNames {
    struct Spare {
        GLuint name;
        std::uint32_t width;
        std::uint32_t height;
    };

    std::mutex mutex;
    std::vector<GLuint> names;
    std::vector<Spare> spares;
    std::uint64_t spare_bytes = 0;
    std::atomic<std::uint64_t> changes{0};  // textures made, written or deleted

    // Keeps a texture of one tile as a spare when there is room; false when it must be deleted.
    bool keep(GLuint name, std::uint32_t width, std::uint32_t height) {
        const std::uint64_t bytes = std::uint64_t{width} * height * 4;
        const std::lock_guard lock(mutex);
        if (bytes > spare_texture_bytes || spare_bytes + bytes > spare_bytes_kept) return false;
        spares.push_back({name, width, height});
        spare_bytes += bytes;
        return true;
    }

    // A spare of exactly this size, taken out of the spares.
    std::optional<GLuint> take(std::uint32_t width, std::uint32_t height) {
        const std::lock_guard lock(mutex);
        const auto found = std::ranges::find_if(spares, [&](const Spare& s) { return s.width == width && s.height == height; });
        if (found == spares.end()) return std::nullopt;
        const GLuint name = found->name;
        spare_bytes -= std::uint64_t{width} * height * 4;
        *found = spares.back();
        spares.pop_back();
        return name;
    }
};

namespace {

class GlTexture final : public Texture {
public:
    GlTexture(std::uint32_t width, std::uint32_t height, std::vector<TextureTile> tiles, const void* context,
              std::shared_ptr<GlTextureSink::ReleasedNames> released)
        : Texture(width, height, std::move(tiles)), context_(context), released_(std::move(released)) {}

    ~GlTexture() override {
        ++released_->changes;
        if (current_gl_context() == context_) {
            if (tiles().size() == 1 && released_->keep(static_cast<GLuint>(tiles()[0].id), width(), height())) return;
            for (const TextureTile& tile : tiles()) {
                const auto name = static_cast<GLuint>(tile.id);
                glDeleteTextures(1, &name);
            }
            return;
        }
        // Deleting now would hit another context, or none: the sink deletes them at its next upload.
        const std::lock_guard lock(released_->mutex);
        for (const TextureTile& tile : tiles()) released_->names.push_back(static_cast<GLuint>(tile.id));
    }

private:
    const void* context_;
    std::shared_ptr<GlTextureSink::ReleasedNames> released_;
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

void clear_gl_errors() {
    while (glGetError() != GL_NO_ERROR) {
    }  // earlier errors of other code are not ours
}

}  // namespace

GlTextureSink::GlTextureSink() : context_(current_gl_context()), released_(std::make_shared<ReleasedNames>()) {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    max_size_ = static_cast<std::uint32_t>(std::max(size, 1));
    if (gl_extension_supported("GL_KHR_debug")) {
        label_ = reinterpret_cast<decltype(label_)>(gl_function("glObjectLabel"));
        glGetIntegerv(GL_MAX_LABEL_LENGTH, &max_label_length_);
    }
}

std::expected<TextureHandle, std::string> GlTextureSink::create_texture(std::string_view name, std::uint32_t width,
                                                                        std::uint32_t height,
                                                                        std::span<const std::uint8_t> rgba) {
    if (width == 0 || height == 0 || rgba.size() != std::uint64_t{width} * height * 4) {
        return std::unexpected(pixel_count_error(width, height, rgba.size()));
    }
    clear_gl_errors();
    ++released_->changes;
    if (width <= max_size_ && height <= max_size_) {
        if (const auto spare = released_->take(width, height)) return rewrite_spare(*spare, name, width, height, rgba);
    }
    std::vector<TextureTile> tiles = make_tiles(name, width, height, max_size_);
    GLenum error = GL_NO_ERROR;
    {
        const UnpackState restore;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(width));
        for (const TextureTile& tile : tiles) {
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tile.id));
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, static_cast<GLint>(tile.x));
            glPixelStorei(GL_UNPACK_SKIP_ROWS, static_cast<GLint>(tile.y));
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(tile.width),
                         static_cast<GLsizei>(tile.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            if ((error = glGetError()) != GL_NO_ERROR) break;
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return finish_texture(width, height, std::move(tiles), error);
}

std::expected<TextureHandle, std::string> GlTextureSink::rewrite_spare(unsigned spare, std::string_view name,
                                                                       std::uint32_t width, std::uint32_t height,
                                                                       std::span<const std::uint8_t> rgba) {
    const auto texture = static_cast<GLuint>(spare);
    GLenum error = GL_NO_ERROR;
    {
        const UnpackState restore;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(width));
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        label(texture, name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                        GL_UNSIGNED_BYTE, rgba.data());
        error = glGetError();
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return finish_texture(width, height, {TextureTile{texture, 0, 0, width, height}}, error);
}

void GlTextureSink::release_spares() {
    if (current_gl_context() != context_) return;
    std::vector<ReleasedNames::Spare> spares;
    {
        const std::lock_guard lock(released_->mutex);
        spares.swap(released_->spares);
        released_->spare_bytes = 0;
    }
    for (const auto& spare : spares) glDeleteTextures(1, &spare.name);
}

std::expected<TextureHandle, std::string> GlTextureSink::allocate_texture(std::string_view name, std::uint32_t width,
                                                                          std::uint32_t height) {
    if (width == 0 || height == 0) return std::unexpected(pixel_count_error(width, height, 0));
    clear_gl_errors();
    // Bands of rows, each given its memory by the first write into it: a fresh texture's memory
    // costs far more than the copy into it, so one large texture made at once would stall the
    // frame as long as one upload of the whole image did.
    const std::uint64_t row_bytes = std::uint64_t{std::min(width, max_size_)} * 4;
    const auto band_rows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(band_bytes / row_bytes, 1, max_size_));
    ++released_->changes;
    std::vector<TextureTile> tiles = make_tiles(name, width, height, band_rows);
    return finish_texture(width, height, std::move(tiles), glGetError());
}

std::vector<TextureTile> GlTextureSink::make_tiles(std::string_view name, std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t tile_rows) {
    std::vector<TextureTile> tiles;
    for (std::uint32_t y = 0; y < height; y += tile_rows) {
        for (std::uint32_t x = 0; x < width; x += max_size_) {
            TextureTile tile{0, x, y, std::min(max_size_, width - x), std::min(tile_rows, height - y)};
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
            label(texture, name);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return tiles;
}

void GlTextureSink::label(unsigned texture, std::string_view name) {
    if (label_ == nullptr || max_label_length_ <= 0) return;
    const auto length = std::min<std::size_t>(name.size(), static_cast<std::size_t>(max_label_length_ - 1));
    label_(GL_TEXTURE, texture, static_cast<GLsizei>(length), name.data());
}

std::expected<TextureHandle, std::string> GlTextureSink::finish_texture(std::uint32_t width, std::uint32_t height,
                                                                        std::vector<TextureTile> tiles,
                                                                        unsigned error) {
    // Made before the check, so that a failure deletes what was created.
    auto texture = std::make_shared<const GlTexture>(width, height, std::move(tiles), context_, released_);
    // After the new names were taken, so that a freed name is never handed out again in this call.
    delete_released_names();
    if (error != GL_NO_ERROR) {
        return std::unexpected(format_text("Cannot create a texture of {}x{} pixels: {}", width, height,
                                           gl_error_text(error)));
    }
    return texture;
}

std::optional<std::string> GlTextureSink::write_rows(const Texture& texture, std::uint32_t first_row,
                                                     std::span<const std::uint8_t> rgba) {
    const std::uint64_t row_bytes = std::uint64_t{texture.width()} * 4;
    const std::uint64_t rows = row_bytes == 0 ? 0 : rgba.size() / row_bytes;
    if (row_bytes == 0 || rgba.size() % row_bytes != 0 || first_row > texture.height() ||
        rows > texture.height() - first_row) {
        return format_text("Cannot write {} bytes from row {} into an image of {}x{} pixels", rgba.size(), first_row,
                           texture.width(), texture.height());
    }
    const auto end_row = static_cast<std::uint32_t>(first_row + rows);
    clear_gl_errors();
    ++released_->changes;
    GLenum error = GL_NO_ERROR;
    {
        const UnpackState restore;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(texture.width()));
        for (const TextureTile& tile : texture.tiles()) {
            const std::uint32_t top = std::max(tile.y, first_row);
            const std::uint32_t bottom = std::min(tile.y + tile.height, end_row);
            if (top >= bottom) continue;
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tile.id));
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, static_cast<GLint>(tile.x));
            glPixelStorei(GL_UNPACK_SKIP_ROWS, static_cast<GLint>(top - first_row));
            GLint stored_width = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &stored_width);
            const bool whole_tile = top == tile.y && bottom == tile.y + tile.height;
            if (stored_width == 0) {
                // The tile's first write gives it its memory, with the pixels when they are all here.
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(tile.width),
                             static_cast<GLsizei>(tile.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                             whole_tile ? rgba.data() : nullptr);
            }
            if (stored_width != 0 || !whole_tile) {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(top - tile.y),
                                static_cast<GLsizei>(tile.width), static_cast<GLsizei>(bottom - top), GL_RGBA,
                                GL_UNSIGNED_BYTE, rgba.data());
            }
            if ((error = glGetError()) != GL_NO_ERROR) break;
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    delete_released_names();
    if (error != GL_NO_ERROR) {
        return format_text("Cannot copy an image of {}x{} pixels into its texture: {}", texture.width(),
                           texture.height(), gl_error_text(error));
    }
    return std::nullopt;
}

std::uint64_t GlTextureSink::changes() const { return released_->changes; }

void GlTextureSink::delete_released_names() {
    if (current_gl_context() != context_) return;
    std::vector<GLuint> names;
    {
        const std::lock_guard lock(released_->mutex);
        names.swap(released_->names);
    }
    if (!names.empty()) glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
}

}  // namespace tolvanex
