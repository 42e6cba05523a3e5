#pragma once
// RGBA buffers of the image decoding library: allocated only within its allocation limit, and
// scaled by area averaging.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "image/decoded_image.hpp"
#include "platform/imaging.hpp"

namespace tolvanex {

inline constexpr std::uint64_t allocation_limit = 512ull << 20;

// The error text when an RGBA image of that size would exceed the allocation limit (also for a
// side of 0); none when it may be allocated.
std::optional<std::string> allocation_error(std::uint64_t width, std::uint64_t height);
// What allocation_error says of an image that needs more than the limit to be decoded.
std::string memory_limit_error(std::uint64_t width, std::uint64_t height);

// A zero-filled RGBA image of that size, or the error of allocation_error.
std::expected<DecodedImage, std::string> allocate_image(std::uint64_t width, std::uint64_t height);

// For decoders whose input does not bound the image's size: an image of that size within the
// allocation limit whose pixels are still to come. grow_rows provides them as the rows are
// decoded, so that a file that breaks off early never costs the memory of the whole image.
std::expected<DecodedImage, std::string> image_without_pixels(std::uint64_t width, std::uint64_t height);
// Makes the first `rows` rows (at most the height) exist, zero-filled, in a buffer whose address
// space is reserved for the whole image at the first call.
void grow_rows(DecodedImage& image, std::uint64_t rows);

// Scales the image to `size` (each side at least 1) unless it already has that size.
std::expected<void, std::string> scale_image(DecodedImage& image, platform::FrameSize size);

}  // namespace tolvanex
