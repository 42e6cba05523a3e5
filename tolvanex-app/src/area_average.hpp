#pragma once
// Resampling by area averaging: each output pixel is the mean of the source pixels its area
// covers, edge pixels weighted by the part that lies inside. Serves both reduction and
// enlargement.
#include <cstdint>
#include <span>
#include <vector>

namespace tolvanex {

// `rgba` holds width * height * 4 bytes, rows top to bottom; every size is at least 1. Each
// channel is averaged on its own (alpha is not premultiplied).
std::vector<std::uint8_t> resize_area_average(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t new_width,
                                              std::uint32_t new_height);

}  // namespace tolvanex
