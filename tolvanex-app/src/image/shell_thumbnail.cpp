/*
 * Fetches the system's thumbnail bitmap for a path and converts it to top-down RGBA. Any bitmap
 * whose format, sides or byte size fall outside fixed limits is rejected.
 */
#include "image/shell_thumbnail.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace tolvanex {

namespace {

constexpr std::uint32_t max_side = 4096;
constexpr std::uint64_t max_bitmap_bytes = 64ull << 20;

}  // namespace

std::optional<DecodedImage> shell_bitmap_rgba(const platform::ShellBitmap& bitmap) {
    if (!bitmap.dib_section || bitmap.bits_per_pixel != 32 || bitmap.bits.empty()) return std::nullopt;
    // INT32_MIN has no absolute value.
    if (bitmap.width < 0 || bitmap.height == INT32_MIN || bitmap.stride == INT32_MIN) return std::nullopt;
    const auto width = static_cast<std::uint32_t>(bitmap.width);
    const auto height = static_cast<std::uint32_t>(std::abs(bitmap.height));
    const auto stride = static_cast<std::uint64_t>(std::abs(bitmap.stride));
    const std::uint64_t row_bytes = std::uint64_t{width} * 4;
    if (width < 1 || width > max_side || height < 1 || height > max_side) return std::nullopt;
    // 4096 x 4096 at 4 bytes a pixel is exactly 64 MiB, so the byte limit only matters when the
    // stride has padding.
    if (stride < row_bytes || stride * height > max_bitmap_bytes) return std::nullopt;
    if (bitmap.bits.size() < stride * height) return std::nullopt;

    // A positive height means the rows are stored bottom up, so target row 0 is read from the last
    // source row.
    const bool bottom_up = bitmap.height > 0;
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.reduced = true;
    image.pixels.resize(row_bytes * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* source = bitmap.bits.data() + (bottom_up ? height - 1 - row : row) * stride;
        std::uint8_t* target = image.pixels.data() + row * row_bytes;
        for (std::uint32_t x = 0; x < width; ++x, source += 4, target += 4) {
            // The source pixel's first and third bytes are exchanged to get RGBA order; alpha
            // stays in place.
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
            target[3] = source[3];
        }
    }
    return image;
}

std::optional<DecodedImage> shell_thumbnail_rgba(const std::filesystem::path& path, std::uint32_t size,
                                                 std::uint32_t flags) {
    // Example: 0 asks for 1, and 10000 asks for 4096.
    const std::uint32_t side = std::clamp<std::uint32_t>(size, 1, max_side);
    auto bitmap = platform::shell_thumbnail_bitmap(path, side, flags);
    if (!bitmap) return std::nullopt;
    return shell_bitmap_rgba(*bitmap);
}

}  // namespace tolvanex
