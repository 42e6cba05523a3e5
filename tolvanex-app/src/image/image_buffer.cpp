/*
 * Checks image sizes against allocation_limit before any RGBA buffer exists. A buffer is then
 * either allocated whole and zero-filled, or grown row by row with grow_rows. scale_image
 * resamples into a newly allocated buffer and only then replaces the image, so a failure leaves
 * the original untouched.
 */
#include "image/image_buffer.hpp"

#include <algorithm>

#include "common/text_format.hpp"
#include "platform/resample.hpp"

namespace tolvanex {

std::optional<std::string> allocation_error(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return format_text("The image has no pixels ({} x {})", width, height);
    // Each side is below 2^32 here or the product test below fails anyway.
    if (width > allocation_limit || height > allocation_limit || width * height * 4 > allocation_limit) {
        return memory_limit_error(width, height);
    }
    return std::nullopt;
}

std::string memory_limit_error(std::uint64_t width, std::uint64_t height) {
    return format_text("An image of {} x {} pixels exceeds the decoding memory limit of 512 MiB", width, height);
}

std::expected<DecodedImage, std::string> allocate_image(std::uint64_t width, std::uint64_t height) {
    if (auto error = allocation_error(width, height)) return std::unexpected(std::move(*error));
    DecodedImage image;
    // Both sides are at most the limit here, which is below 2^32, so the casts keep their values.
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels.resize(width * height * 4);
    return image;
}

std::expected<DecodedImage, std::string> image_without_pixels(std::uint64_t width, std::uint64_t height) {
    if (auto error = allocation_error(width, height)) return std::unexpected(std::move(*error));
    DecodedImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    return image;
}

void grow_rows(DecodedImage& image, std::uint64_t rows) {
    const std::size_t row_bytes = std::size_t{image.width} * 4;
    const std::size_t whole = row_bytes * image.height;
    // Requests beyond the height are clamped, so the buffer never grows past the whole image.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(rows, image.height)) * row_bytes;
    // The buffer never shrinks; a repeated or smaller request does nothing.
    if (wanted <= image.pixels.size()) return;
    // Reserving the whole image only maps address space: its pages are touched, and cost
    // memory, only as the rows are zero-filled here, and nothing is ever copied.
    if (image.pixels.capacity() < whole) image.pixels.reserve(whole);
    image.pixels.resize(wanted);
}

std::expected<void, std::string> scale_image(DecodedImage& image, platform::FrameSize size) {
    // An image that already has the size is left as it is, without copying.
    if (size == platform::FrameSize{image.width, image.height}) return {};
    auto scaled = allocate_image(size.width, size.height);
    if (!scaled) return std::unexpected(scaled.error());
    // Rows are tightly packed, four bytes per pixel.
    const platform::PixelView view{image.pixels.data(), image.width, image.height, 4, std::size_t{image.width} * 4};
    platform::resample_area(view, size.width, size.height, scaled->pixels);
    image = std::move(*scaled);
    return {};
}

}  // namespace tolvanex
