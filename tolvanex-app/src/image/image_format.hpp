#pragma once
// The formats of the image decoding library, recognised by content, else by extension.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace tolvanex {

enum class ImageFormat : std::uint8_t { jpeg, png, gif, bmp, tiff, webp };

// The format by the file's first bytes (12 are enough), else by the path's extension; none when
// neither tells.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> head, const std::filesystem::path& path);

}  // namespace tolvanex
