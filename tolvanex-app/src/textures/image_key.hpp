#pragma once
// The key of every image request and of every image store: a file, a requested size and what
// the image is for.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tolvanex {

// Sizes with a meaning of their own; any other size is the longest side of a reduced image.
inline constexpr std::uint32_t native_size = 0;      // the file's full resolution, never cached
inline constexpr std::uint32_t thumbnail_size = 256;  // the grid's standard thumbnail

// A size tier of the grid (or the full resolution); the viewer's image decoded for the screen at a
// longest side of its own; the centre square of the full image, `size` pixels a side, that the
// 100 % view shows first; or a tile of the full image, `size` pixels a side, of an image too large
// to be loaded whole. The viewer's are never written to the disk cache.
enum class ImageUse : std::uint8_t { tier, screen, centre, tile };

// Where a tile lies in the grid of tiles that covers the upright full image from its top-left
// corner: tile (column, row) of side s starts at pixel (column * s, row * s).
struct TilePlace {
    std::uint32_t column = 0;
    std::uint32_t row = 0;
    friend auto operator<=>(const TilePlace&, const TilePlace&) = default;
};

// Keys are compared and copied for every visible cell in every frame: the path is normalised
// once, when the key is made, and copies share it.
class ImageKey {
public:
    ImageKey(std::filesystem::path path, std::uint32_t size, ImageUse use = ImageUse::tier, TilePlace tile = {});

    const std::filesystem::path& path() const { return file_->path; }
    std::uint32_t size() const { return size_; }
    ImageUse use() const { return use_; }
    TilePlace tile() const { return tile_; }
    bool for_screen() const { return use_ == ImageUse::screen; }
    // Decoded for the viewer, needed now and no larger than the display.
    bool for_viewer() const { return use_ != ImageUse::tier; }

    // Path order (two spellings of one path are one key), then size, then use, then tile.
    friend std::strong_ordering operator<=>(const ImageKey& a, const ImageKey& b) {
        if (a.file_ != b.file_) {
            if (const auto order = a.file_->order <=> b.file_->order; order != 0) return order;
        }
        if (const auto order = a.size_ <=> b.size_; order != 0) return order;
        if (const auto order = a.use_ <=> b.use_; order != 0) return order;
        return a.tile_ <=> b.tile_;
    }
    friend bool operator==(const ImageKey& a, const ImageKey& b) { return (a <=> b) == 0; }

private:
    struct File {
        std::filesystem::path path;
        std::string order;  // bytes in path order, compared as plain bytes
    };

    std::shared_ptr<const File> file_;
    std::uint32_t size_;
    ImageUse use_;
    TilePlace tile_;
};

// The viewer's key for `path` decoded for the screen at `longest_side`.
inline ImageKey screen_key(std::filesystem::path path, std::uint32_t longest_side) {
    return ImageKey(std::move(path), longest_side, ImageUse::screen);
}

// The viewer's key for the tile of `side` pixels at `place` of the full image of `path`.
inline ImageKey tile_key(std::filesystem::path path, std::uint32_t side, TilePlace place) {
    return ImageKey(std::move(path), side, ImageUse::tile, place);
}

}  // namespace tolvanex
