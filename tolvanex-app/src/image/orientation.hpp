#pragma once
// The transforms that make stored pixels upright for each EXIF Orientation value.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/decoded_image.hpp"

namespace tolvanex {

// True for 5 to 8: the upright image's width is the stored height.
bool orientation_swaps(std::uint16_t orientation);

// Turns the image upright in place (2 to 4 without a second buffer); values outside 2 to 8
// leave it unchanged. Width and height are exchanged for 5 to 8.
void apply_orientation(DecodedImage& image, std::uint16_t orientation);

// For orientations 5 to 8: writes the stored rows [first, first + count) of a width x height
// image, `count` rows of width * 4 bytes at `rows`, to their places in `turned`, the upright
// height x width image; a decoder can so turn its rows as they come, without a second image.
void turn_rows(const std::uint8_t* rows, std::size_t first, std::size_t count, std::size_t width, std::size_t height,
               std::uint16_t orientation, std::uint8_t* turned);

// Displayed width / height of a stored width x height image: height / width for the values that
// swap, in 32-bit floating point; none when a side is 0.
std::optional<float> displayed_aspect(std::uint32_t width, std::uint32_t height, std::uint16_t orientation);

}  // namespace tolvanex
