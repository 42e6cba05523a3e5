#pragma once
// The transforms that make stored pixels upright for each EXIF Orientation value.
#include <cstdint>
#include <optional>

#include "image/decoded_image.hpp"

namespace tolvanex {

// True for 5 to 8: the upright image's width is the stored height.
bool orientation_swaps(std::uint16_t orientation);

// Turns the image upright in place (2 to 4 without a second buffer); values outside 2 to 8
// leave it unchanged. Width and height are exchanged for 5 to 8.
void apply_orientation(DecodedImage& image, std::uint16_t orientation);

// Displayed width / height of a stored width x height image: height / width for the values that
// swap, in 32-bit floating point; none when a side is 0.
std::optional<float> displayed_aspect(std::uint32_t width, std::uint32_t height, std::uint16_t orientation);

}  // namespace tolvanex
