#pragma once
// The system's thumbnail service: a read-only lookup in the desktop's shared thumbnail cache
// ($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails). No thumbnailer is ever run: whatever
// the flags ask, only thumbnails that the desktop already made are handed back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvanex::platform {

namespace fs = std::filesystem;

// Flags of a thumbnail request, with the values the Windows shell gives them.
inline constexpr std::uint32_t thumbnail_bigger_size_ok = 0x01;  // a larger thumbnail may come back
inline constexpr std::uint32_t thumbnail_only = 0x08;            // never the file type's icon
inline constexpr std::uint32_t thumbnail_in_cache_only = 0x10;   // never run a thumbnail handler

// A bitmap as the system hands it over: 32-bit B, G, R, A pixels in rows of `stride` bytes;
// a positive `height` stores the bottom row first, a negative one the top row first.
struct ShellBitmap {
    bool dib_section = true;  // false for a device-dependent bitmap, which has no readable bits
    std::uint16_t bits_per_pixel = 32;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::vector<std::uint8_t> bits;  // |stride| * |height| bytes; empty when there are none
};

// The desktop's cached thumbnail of `path` for `size`: the thumbnail folders are tried from the
// smallest that is at least `size` upwards. A thumbnail whose longest side is below `size` is
// never handed back, nor, without thumbnail_bigger_size_ok, one larger than `size`. An entry
// counts only when its recorded URI and modification time match the file. No thumbnailer is run,
// so thumbnail_in_cache_only changes nothing.
std::optional<ShellBitmap> shell_thumbnail_bitmap(const fs::path& path, std::uint32_t size, std::uint32_t flags);

// The folder of the desktop's thumbnail cache; none when no home folder is known.
std::optional<fs::path> desktop_thumbnail_root();

// The file:// URI of an absolute path, escaped exactly as GLib escapes it.
std::string file_uri(const fs::path& absolute_path);

// The cache file name of a URI: the MD5 of the URI in lower-case hex, then ".png".
std::string desktop_thumbnail_name(const std::string& uri);

}  // namespace tolvanex::platform
