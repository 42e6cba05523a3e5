#pragma once
// Saves a screenshot of the window as a PNG file.
#include <cstdint>
#include <filesystem>
#include <span>

namespace tolvanex {

// Writes `rgba` (width x height, 4 bytes a pixel, rows top to bottom) to `file` as an 8-bit RGBA
// PNG, creating missing parent folders. False on any error; a partial file is removed.
bool write_png_file(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> rgba);

}  // namespace tolvanex
