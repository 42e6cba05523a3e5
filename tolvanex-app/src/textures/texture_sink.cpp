/*
 * Builds the user-readable refusal for pixel buffers whose byte count does not match their size.
 */
#include "textures/texture_sink.hpp"

#include "common/text_format.hpp"

namespace tolvanex {

std::string pixel_count_error(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
    return format_text("Cannot show an image of {}x{} pixels from {} bytes", width, height, bytes);
}

}  // namespace tolvanex
