#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tolvanex {

// A rectangle of an image's pixels: its top-left corner and its size.
struct ImageRegion {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageRegion&) const = default;
};

// Upright RGBA pixels (unpremultiplied, rows top to bottom, 4 bytes a pixel, no padding).
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
    // Set when the pixels are not the file's full image at its own size: a fitted decode whose
    // size changed, a copy from the disk cache, a shell thumbnail, or a reduced or smaller
    // embedded preview.
    bool reduced = false;
    // The file's whole upright image, where the decoder read it: its size (0 when not known), and
    // where these pixels' top-left corner lies in it when they are only a part of it.
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    // Why an animated file comes as this still: its animation's error; empty otherwise.
    std::string animation_error = {};
};

}  // namespace tolvanex
