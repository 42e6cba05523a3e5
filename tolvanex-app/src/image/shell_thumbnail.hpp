#pragma once
// Grid thumbnails from the system's own thumbnail service. Every failure simply gives no image:
// the caller moves on to its next source.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "image/decoded_image.hpp"
#include "platform/desktop_thumbnails.hpp"

namespace tolvanex {

// What the system already has cached, and nothing else. The system here never makes a
// thumbnail, so a second request that lets it run the file's handler would repeat this one.
inline constexpr std::uint32_t shell_cached_flags =
    platform::thumbnail_bigger_size_ok | platform::thumbnail_only | platform::thumbnail_in_cache_only;

// The system's thumbnail of `path` for a square of `size` (clamped to 1..4096) as top-down
// RGBA with `reduced` set, or none.
std::optional<DecodedImage> shell_thumbnail_rgba(const std::filesystem::path& path, std::uint32_t size,
                                                 std::uint32_t flags);

// Turns a bitmap of the system into top-down RGBA: only 32-bit DIB sections of 1..4096 pixels a
// side, with a stride of at least 4 bytes a pixel and at most 64 MiB of rows, are accepted.
// Alpha is copied as it stands.
std::optional<DecodedImage> shell_bitmap_rgba(const platform::ShellBitmap& bitmap);

}  // namespace tolvanex
