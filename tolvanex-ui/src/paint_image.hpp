#pragma once
// Paints a ready image, still or animated, into a rectangle turned by quarter turns. Used by the
// grid cells and the viewer.
#include <array>
#include <cstdint>
#include <span>

#include <imgui.h>

#include "geometry.hpp"
#include "textures/texture_manager.hpp"
#include "window/context.hpp"

namespace tolvanex {

// The image's size in pixels: the texture's, or an animation's canvas.
DisplaySize image_size(const ImageRef& image);

// Where the part u0..u1 x v0..v1 of an image (0 to 1 over its width and height) lands when the
// image is stretched over `rect` turned clockwise by `rotation` quarter turns: the screen points
// of that part's top-left, top-right, bottom-right and bottom-left corners.
std::array<ImVec2, 4> image_part_corners(const Rect& rect, std::uint8_t rotation, float u0, float v0, float u1,
                                         float v1);

// Paints `image` over `rect` (which has the turned image's proportions), turned clockwise by
// `rotation` quarter turns. An animation shows the frame due now and asks for a repaint when the
// next one is due.
void paint_image(ImDrawList& painter, const Rect& rect, const ImageRef& image, std::uint8_t rotation,
                 WindowContext& context);

// Paints only the rows `rows` of a still texture that is still going up, each where it lies when
// the whole texture is stretched over `rect` as paint_image stretches it.
void paint_image_rows(ImDrawList& painter, const Rect& rect, const Texture& texture, std::uint8_t rotation,
                      std::span<const RowSpan> rows);

}  // namespace tolvanex
