#pragma once
// The key of every image request and of every image store: a file and a requested size.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvanex {

// Sizes with a meaning of their own; any other size is the longest side of a reduced image.
inline constexpr std::uint32_t native_size = 0;      // the file's full resolution, never cached
inline constexpr std::uint32_t thumbnail_size = 256;  // the grid's standard thumbnail

class ImageKey {
public:
    ImageKey(std::filesystem::path path, std::uint32_t size);

    const std::filesystem::path& path() const { return path_; }
    std::uint32_t size() const { return size_; }

    // Path order (two spellings of one path are one key), then size. The path is normalised once
    // here, so comparisons inside the stores' maps are plain byte comparisons.
    friend std::strong_ordering operator<=>(const ImageKey& a, const ImageKey& b) {
        if (const auto order = a.order_ <=> b.order_; order != 0) return order;
        return a.size_ <=> b.size_;
    }
    friend bool operator==(const ImageKey& a, const ImageKey& b) {
        return a.size_ == b.size_ && a.order_ == b.order_;
    }

private:
    std::filesystem::path path_;
    std::uint32_t size_;
    std::string order_;
};

}  // namespace tolvanex
