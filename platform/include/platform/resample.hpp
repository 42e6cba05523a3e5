#pragma once
// Scaling by area averaging: each output pixel is the average of the source area it covers,
// weighted by coverage. Also enlarges (an output pixel then covers part of one or two pixels).
#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvanex::platform {

// The pixels of an image: `channels` bytes a pixel (1 grey, 3 RGB, 4 RGBA), `stride` bytes a row.
struct PixelView {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 4;
    std::size_t stride = 0;
};

// Scales `source` into `out`, new_width x new_height RGBA pixels without padding; grey is
// replicated into R, G and B, and alpha is 255 where the source has none. All sizes must be at
// least 1 and `out` must hold new_width * new_height * 4 bytes.
void resample_area(const PixelView& source, std::uint32_t new_width, std::uint32_t new_height,
                   std::span<std::uint8_t> out);

}  // namespace tolvanex::platform
