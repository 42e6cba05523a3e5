/*
 * Builds an image key, working out the path's order bytes once so that every copy of the key
 * shares them.
 */
#include "textures/image_key.hpp"

#include <utility>

#include "common/paths.hpp"

namespace tolvanex {

ImageKey::ImageKey(std::filesystem::path path, std::uint32_t size, ImageUse use, TilePlace tile)
    : size_(size), use_(use), tile_(tile) {
    // Taken before the path is moved into the shared File.
    std::string order = path_order_key(path.native());
    file_ = std::make_shared<const File>(File{std::move(path), std::move(order)});
}

}  // namespace tolvanex
