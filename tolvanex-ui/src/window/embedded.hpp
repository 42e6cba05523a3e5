#pragma once
// Files built into the program, so that it needs no font or picture path at run time.
#include <cstdint>
#include <span>

namespace tolvanex {

std::span<const std::uint8_t> embedded_sans_font();
std::span<const std::uint8_t> embedded_mono_font();
// The window icon: a 256 x 256 RGBA PNG.
std::span<const std::uint8_t> embedded_icon_png();

}  // namespace tolvanex
