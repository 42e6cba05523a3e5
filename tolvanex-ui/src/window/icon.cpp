/*
 * Decodes the program's embedded PNG icon with libpng's simplified API into tightly packed 8-bit
 * RGBA, returning libpng's message on failure.
 */
#include "window/icon.hpp"

#include <png.h>

#include "window/embedded.hpp"

namespace tolvanex {

std::expected<IconImage, std::string> decode_window_icon() {
    const auto bytes = embedded_icon_png();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::unexpected(std::string(image.message));
    // The format must be set before PNG_IMAGE_SIZE, whose result depends on the channel count.
    image.format = PNG_FORMAT_RGBA;
    IconImage icon;
    icon.width = image.width;
    icon.height = image.height;
    icon.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows are packed one after another, without padding.
    if (png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr) == 0) {
        std::string error = image.message;
        png_image_free(&image);
        return std::unexpected(std::move(error));
    }
    return icon;
}

}  // namespace tolvanex
