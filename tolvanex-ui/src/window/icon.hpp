#pragma once
#include <expected>
#include <string>

#include "window/run_window.hpp"

namespace tolvanex {

// The built-in window icon as RGBA pixels.
std::expected<IconImage, std::string> decode_window_icon();

}  // namespace tolvanex
