/*
 * Builds an image key, deriving its order string from the path once.
 */
#include "image_key.hpp"

#include <utility>

#include "paths.hpp"

namespace tolvanex {

// order_ reads path_ rather than the moved-from argument, which works because path_ is declared
// before order_.
ImageKey::ImageKey(std::filesystem::path path, std::uint32_t size)
    : path_(std::move(path)), size_(size), order_(path_order_key(path_.native())) {}

}  // namespace tolvanex
