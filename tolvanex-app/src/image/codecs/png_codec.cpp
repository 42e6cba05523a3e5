#include <csetjmp>
#include <cstdio>
#include <memory>
#include <png.h>
#include <vector>

#include "image/codecs/library_codecs.hpp"
#include "image/image_buffer.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

// Everything a decode changes lives here, on the heap: libpng reports errors by a longjmp back
// into read_png, after which only this record is looked at.
struct Session {
    explicit Session(const PhotoFile& file) : stream(file) {}
    ~Session() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }

    png_structp png = nullptr;
    png_infop info = nullptr;
    platform::FileStream stream;
    char message[256] = {};
    int read_error = 0;
    DecodedImage image;
    std::vector<png_bytep> rows;

    std::string error_text() const { return read_error != 0 ? platform::os_error_text(read_error) : std::string(message); }
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
    auto* s = static_cast<Session*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", text);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_data(png_structp png, png_bytep out, std::size_t length) {
    auto* s = static_cast<Session*>(png_get_io_ptr(png));
    const auto n = s->stream.read({out, length});
    if (!n) {
        s->read_error = n.error();
        png_error(png, "read error");
    }
    if (*n != length) png_error(png, "Unexpected end of the PNG file");
}

// With `header_only` the image has its size and no pixels.
}  // namespace

std::expected<DecodedImage, std::string> read_png(const PhotoFile& file, bool header_only) {
    const auto session = std::make_unique<Session>(file);
    Session* const s = session.get();
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, on_error, on_warning);
    if (s->png == nullptr) return std::unexpected("Cannot start the PNG decoder");
    s->info = png_create_info_struct(s->png);
    if (s->info == nullptr) return std::unexpected("Cannot start the PNG decoder");
    if (setjmp(png_jmpbuf(s->png)) != 0) return std::unexpected(s->error_text());

    png_set_read_fn(s->png, s, read_data);
    png_set_user_limits(s->png, 0x7fffffff, 0x7fffffff);  // no limit on the sides
    png_read_info(s->png, s->info);
    const png_uint_32 width = png_get_image_width(s->png, s->info);
    const png_uint_32 height = png_get_image_height(s->png, s->info);
    if (header_only) {
        s->image.width = width;
        s->image.height = height;
        return std::move(s->image);
    }

    // Everything becomes 8-bit RGBA: palettes and small greys expanded, transparency as alpha.
    png_set_expand(s->png);
    png_set_scale_16(s->png);
    png_set_gray_to_rgb(s->png);
    png_set_add_alpha(s->png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    if (png_get_rowbytes(s->png, s->info) != std::size_t{width} * 4) {
        return std::unexpected("Unsupported PNG pixel layout");
    }
    const bool interlaced = png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE;
    {
        // Scoped: nothing with a destructor may be alive when libpng jumps back.
        auto image = interlaced ? allocate_image(width, height) : image_without_pixels(width, height);
        if (!image) return std::unexpected(image.error());
        s->image = std::move(*image);
    }
    if (!interlaced) {
        // The file's length does not bound the image: rows are allocated as they are decoded.
        for (png_uint_32 y = 0; y < height; ++y) {
            grow_rows(s->image, std::uint64_t{y} + 1);
            png_read_row(s->png, s->image.pixels.data() + std::size_t{y} * width * 4, nullptr);
        }
        return std::move(s->image);
    }
    // The passes of an interlaced image fill every row again.
    s->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = s->image.pixels.data() + std::size_t{y} * width * 4;
    png_read_image(s->png, s->rows.data());
    return std::move(s->image);
}

}  // namespace tolvanex
