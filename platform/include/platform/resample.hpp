#pragma once
// Scaling by area averaging: each output pixel is the average of the source area it covers,
// weighted by coverage. Also enlarges (an output pixel then covers part of one or two pixels).
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tolvanex::platform {

// The pixels of an image: `channels` bytes a pixel (1 grey, 3 RGB, 4 RGBA), `stride` bytes a row.
struct PixelView {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 4;
    std::size_t stride = 0;
};

// Scales images of one size to another, again and again, in whole or a rectangle at a time: the
// weights are worked out once. A rectangle's pixels are those a whole scaling gives.
class AreaScaler {
public:
    // All sizes at least 1.
    AreaScaler(std::uint32_t width, std::uint32_t height, std::uint32_t new_width, std::uint32_t new_height);

    // Writes the output columns [left, right) of the rows [top, bottom) (within the new size) into
    // `out`, new_width x new_height RGBA pixels without padding, as resample_area does; `source`
    // has the size given at construction.
    void scale(const PixelView& source, std::span<std::uint8_t> out, std::uint32_t left, std::uint32_t top,
               std::uint32_t right, std::uint32_t bottom) const;
    void scale(const PixelView& source, std::span<std::uint8_t> out) const {
        scale(source, out, 0, 0, new_width_, new_height_);
    }

    // The output columns (or rows) whose pixels read any of the source columns (rows) [first, end).
    std::pair<std::uint32_t, std::uint32_t> columns_reading(std::uint32_t first, std::uint32_t end) const;
    std::pair<std::uint32_t, std::uint32_t> rows_reading(std::uint32_t first, std::uint32_t end) const;

    // The source pixels one output pixel covers, with weights summing to exactly 1 << 16.
    struct Taps {
        std::vector<std::uint32_t> first;   // per output pixel: index of its first source pixel
        std::vector<std::uint32_t> offset;  // per output pixel: where its weights start; one extra at the end
        std::vector<std::uint32_t> weights;
    };

private:
    std::uint32_t new_width_, new_height_;
    bool same_size_;
    Taps across_, down_;
};

// Scales `source` into `out`, new_width x new_height RGBA pixels without padding; grey is
// replicated into R, G and B, and alpha is 255 where the source has none. All sizes must be at
// least 1 and `out` must hold new_width * new_height * 4 bytes.
void resample_area(const PixelView& source, std::uint32_t new_width, std::uint32_t new_height,
                   std::span<std::uint8_t> out);

}  // namespace tolvanex::platform
