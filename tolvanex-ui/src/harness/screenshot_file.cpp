/*
 * Encodes an RGBA buffer as an 8-bit, non-interlaced PNG into a file opened by open_result_file.
 * The file is removed when the stream cannot be opened or when encoding or flushing fails.
 */
#include "harness/screenshot_file.hpp"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "harness/result_files.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Kept out of the frame that owns the FILE, so that longjmp skips no destructor.
bool encode(std::FILE* out, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by a longjmp back to this setjmp, where both structs are freed and
    // false is returned.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Level 3 on zlib's 0 to 9 scale trades file size for speed.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are tightly packed at four bytes a pixel: row y starts at y * width * 4, e.g. byte
        // 4000 for y 2 at width 500.
        png_write_row(png, rgba + static_cast<std::size_t>(y) * width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::expected<void, std::string> write_png_file(const std::filesystem::path& file, std::uint32_t width,
                                                std::uint32_t height, std::span<const std::uint8_t> rgba) {
    const auto failure = [&](std::string_view reason) {
        return std::unexpected(format_text("Cannot write {}: {}", path_text(file), reason));
    };
    // E.g. a 2 by 2 image needs at least 16 bytes; a zero width or height is refused as well.
    if (width == 0 || height == 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4) {
        return failure("the image holds fewer pixels than its size");
    }
    std::error_code error;
    // A failure here is not reported on its own; the open that follows fails instead.
    std::filesystem::create_directories(file.parent_path(), error);
    const auto opened = open_result_file(file);
    if (!opened) return failure(platform::os_error_text(opened.error()));
    bool written = false;
    {
        std::unique_ptr<std::FILE, FileCloser> out(::fdopen(*opened, "wb"));
        if (!out) {
            const int code = errno;
            ::close(*opened);
            std::filesystem::remove(file, error);
            return failure(platform::os_error_text(code));
        }
        std::setvbuf(out.get(), nullptr, _IOFBF, 8192);
        // fflush pushes the buffered tail out, so a write error surfaces before the file counts as
        // written.
        written = encode(out.get(), width, height, rgba.data()) && std::fflush(out.get()) == 0;
    }
    if (!written) {
        std::filesystem::remove(file, error);
        return failure("the PNG could not be written");
    }
    return {};
}

}  // namespace tolvanex
