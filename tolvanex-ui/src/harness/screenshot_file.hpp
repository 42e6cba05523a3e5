#pragma once
// Saves a screenshot of the window as a PNG file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tolvanex {

// Writes `rgba` (width x height, 4 bytes a pixel, rows top to bottom) to `file` as an 8-bit RGBA
// PNG, creating missing parent folders, as the other result files are written (never through a
// link, a regular file only, never blocking). On any error a partial file is removed and the error
// is "Cannot write {file}: {reason}".
std::expected<void, std::string> write_png_file(const std::filesystem::path& file, std::uint32_t width,
                                                std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace tolvanex
