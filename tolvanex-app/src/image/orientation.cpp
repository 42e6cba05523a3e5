#include "image/orientation.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace tolvanex {

namespace {

using Pixel = std::uint32_t;  // one RGBA pixel, moved as a whole

Pixel load(const std::uint8_t* p) {
    Pixel v;
    std::memcpy(&v, p, 4);
    return v;
}

void store(std::uint8_t* p, Pixel v) { std::memcpy(p, &v, 4); }

void mirror_rows(DecodedImage& image) {
    const std::size_t w = image.width;
    for (std::size_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = image.pixels.data() + y * w * 4;
        for (std::size_t a = 0, b = w - 1; a < b; ++a, --b) {
            const Pixel left = load(row + a * 4);
            store(row + a * 4, load(row + b * 4));
            store(row + b * 4, left);
        }
    }
}

void flip_rows(DecodedImage& image) {
    const std::size_t stride = std::size_t{image.width} * 4;
    std::vector<std::uint8_t> spare(stride);
    for (std::size_t a = 0, b = image.height - 1; a < b; ++a, --b) {
        std::uint8_t* top = image.pixels.data() + a * stride;
        std::uint8_t* bottom = image.pixels.data() + b * stride;
        std::memcpy(spare.data(), top, stride);
        std::memcpy(top, bottom, stride);
        std::memcpy(bottom, spare.data(), stride);
    }
}

// Orientations 5 to 8: the stored pixel (x, y) goes to (dest_x, dest_y) of the turned image,
// whose width is the stored height. Walked in tiles so that both buffers stay in the cache.
template <class Place>
void turn(DecodedImage& image, Place place) {
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    std::vector<std::uint8_t> turned(image.pixels.size());
    constexpr std::size_t tile = 64;
    for (std::size_t ty = 0; ty < h; ty += tile) {
        for (std::size_t tx = 0; tx < w; tx += tile) {
            const std::size_t y_end = std::min(h, ty + tile);
            const std::size_t x_end = std::min(w, tx + tile);
            for (std::size_t y = ty; y < y_end; ++y) {
                const std::uint8_t* row = image.pixels.data() + y * w * 4;
                for (std::size_t x = tx; x < x_end; ++x) {
                    const auto [dx, dy] = place(x, y, w, h);
                    store(turned.data() + (dy * h + dx) * 4, load(row + x * 4));
                }
            }
        }
    }
    image.pixels = std::move(turned);
    std::swap(image.width, image.height);
}

using Point = std::pair<std::size_t, std::size_t>;

}  // namespace

bool orientation_swaps(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

std::optional<float> displayed_aspect(std::uint32_t width, std::uint32_t height, std::uint16_t orientation) {
    if (width == 0 || height == 0) return std::nullopt;
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    return orientation_swaps(orientation) ? h / w : w / h;
}

void apply_orientation(DecodedImage& image, std::uint16_t orientation) {
    if (image.width == 0 || image.height == 0) return;
    switch (orientation) {
    case 2:
        mirror_rows(image);
        break;
    case 3:
        flip_rows(image);
        mirror_rows(image);
        break;
    case 4:
        flip_rows(image);
        break;
    case 5:  // transpose
        turn(image, [](std::size_t x, std::size_t y, std::size_t, std::size_t) { return Point{y, x}; });
        break;
    case 6:  // 90 degrees clockwise
        turn(image, [](std::size_t x, std::size_t y, std::size_t, std::size_t h) { return Point{h - 1 - y, x}; });
        break;
    case 7:  // transverse
        turn(image, [](std::size_t x, std::size_t y, std::size_t w, std::size_t h) { return Point{h - 1 - y, w - 1 - x}; });
        break;
    case 8:  // 90 degrees counter-clockwise
        turn(image, [](std::size_t x, std::size_t y, std::size_t w, std::size_t) { return Point{y, w - 1 - x}; });
        break;
    default:
        break;
    }
}

}  // namespace tolvanex
