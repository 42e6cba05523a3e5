#pragma once
// The key of every image request and of every image store: a file and a requested size.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tolvanex {

// Sizes with a meaning of their own; any other size is the longest side of a reduced image.
inline constexpr std::uint32_t native_size = 0;      // the file's full resolution, never cached
inline constexpr std::uint32_t thumbnail_size = 256;  // the grid's standard thumbnail

// The viewer's image decoded for the screen: this bit set, the longest side in the bits below.
// Kept apart from the grid's tiers, since it is never written to the disk cache.
inline constexpr std::uint32_t screen_size_flag = 0x8000'0000u;
constexpr std::uint32_t screen_size(std::uint32_t longest_side) { return screen_size_flag | longest_side; }
constexpr bool is_screen_size(std::uint32_t size) { return (size & screen_size_flag) != 0; }
constexpr std::uint32_t screen_side(std::uint32_t size) { return size & ~screen_size_flag; }

// Keys are compared and copied for every visible cell in every frame: the path is normalised
// once, when the key is made, and copies share it.
class ImageKey {
public:
    ImageKey(std::filesystem::path path, std::uint32_t size);

    const std::filesystem::path& path() const { return file_->path; }
    std::uint32_t size() const { return size_; }

    // Path order (two spellings of one path are one key), then size.
    friend std::strong_ordering operator<=>(const ImageKey& a, const ImageKey& b) {
        if (a.file_ != b.file_) {
            if (const auto order = a.file_->order <=> b.file_->order; order != 0) return order;
        }
        return a.size_ <=> b.size_;
    }
    friend bool operator==(const ImageKey& a, const ImageKey& b) { return (a <=> b) == 0; }

private:
    struct File {
        std::filesystem::path path;
        std::string order;  // bytes in path order, compared as plain bytes
    };

    std::shared_ptr<const File> file_;
    std::uint32_t size_;
};

}  // namespace tolvanex
