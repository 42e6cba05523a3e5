/*
 * Paints images as textured quads: both paint_image and paint_image_rows go through paint_texture,
 * which cuts each tile to a band of rows and places it with image_part_corners, so turning is
 * handled in one place. An animation paints the frame that frame_at gives for the context's input
 * time and asks for a repaint when a delay comes back.
 */
#include "paint_image.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "window/toolkit.hpp"

namespace tolvanex {

namespace {

ImVec2 mix(ImVec2 a, ImVec2 b, float t) { return ImVec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t); }

// A texture may be split into tiles (an image larger than the GPU's largest texture, or one that
// goes up in bands): each tile is its own quad over its part of the image, cut to `rows`.
void paint_texture(ImDrawList& painter, const Rect& rect, const Texture& texture, std::uint8_t rotation,
                   RowSpan rows) {
    const auto width = static_cast<float>(texture.width());
    const auto height = static_cast<float>(texture.height());
    for (const TextureTile& tile : texture.tiles()) {
        // Each tile is cut to the rows asked for; a tile at y 150 of height 100 with rows 100..200
        // keeps 150..200, and a tile outside the band is skipped.
        const std::uint32_t top = std::max(tile.y, rows.first);
        const std::uint32_t bottom = std::min(tile.y + tile.height, rows.end);
        if (top >= bottom) continue;
        // Positions are fractions of the whole texture, so neighbouring tiles meet exactly.
        const auto corners = image_part_corners(rect, rotation, static_cast<float>(tile.x) / width,
                                                static_cast<float>(top) / height,
                                                static_cast<float>(tile.x + tile.width) / width,
                                                static_cast<float>(bottom) / height);
        // The tile's own texture spans 0..1, so the cut rows become fractions of its height: 0 and
        // 0.5 in the example above.
        const float v0 = static_cast<float>(top - tile.y) / static_cast<float>(tile.height);
        const float v1 = static_cast<float>(bottom - tile.y) / static_cast<float>(tile.height);
        const ImTextureID id = texture_id(tile.id);
        painter.AddImageQuad(id, corners[0], corners[1], corners[2], corners[3], ImVec2(0, v0), ImVec2(1, v0),
                             ImVec2(1, v1), ImVec2(0, v1), IM_COL32_WHITE);
    }
}

RowSpan all_rows(const Texture& texture) { return RowSpan{0, texture.height()}; }

}  // namespace

DisplaySize image_size(const ImageRef& image) {
    if (const auto* still = std::get_if<TextureHandle>(&image)) {
        return DisplaySize{static_cast<float>((*still)->width()), static_cast<float>((*still)->height())};
    }
    return std::get<std::shared_ptr<const AnimatedTexture>>(image)->display_size;
}

std::array<ImVec2, 4> image_part_corners(const Rect& rect, std::uint8_t rotation, float u0, float v0, float u1,
                                         float v1) {
    // The image's corner k shows at the rectangle's corner k + rotation (clockwise order).
    const ImVec2 screen[4] = {{rect.x0, rect.y0}, {rect.x1, rect.y0}, {rect.x1, rect.y1}, {rect.x0, rect.y1}};
    // With turn 1 the image's top-left lands at the rectangle's top-right, and a rotation of 5
    // acts as 1.
    const int turn = rotation % 4;
    const ImVec2 top_left = screen[turn], top_right = screen[(1 + turn) % 4];
    const ImVec2 bottom_right = screen[(2 + turn) % 4], bottom_left = screen[(3 + turn) % 4];
    // Interpolates by u along the image's top and bottom edges, then by v between them.
    const auto at = [&](float u, float v) { return mix(mix(top_left, top_right, u), mix(bottom_left, bottom_right, u), v); };
    return {at(u0, v0), at(u1, v0), at(u1, v1), at(u0, v1)};
}

void paint_image(ImDrawList& painter, const Rect& rect, const ImageRef& image, std::uint8_t rotation,
                 WindowContext& context) {
    if (const auto* still = std::get_if<TextureHandle>(&image)) {
        paint_texture(painter, rect, **still, rotation, all_rows(**still));
        return;
    }
    const AnimatedTexture& animation = *std::get<std::shared_ptr<const AnimatedTexture>>(image);
    const FrameChoice choice = frame_at(animation, context.input_time());
    // An index past the frame list paints nothing, but the repaint is still requested.
    if (choice.frame < animation.frames.size()) {
        const Texture& frame = *animation.frames[choice.frame];
        paint_texture(painter, rect, frame, rotation, all_rows(frame));
    }
    if (choice.repaint_after_ms) context.request_repaint_after(std::chrono::milliseconds(*choice.repaint_after_ms));
}

void paint_image_rows(ImDrawList& painter, const Rect& rect, const Texture& texture, std::uint8_t rotation,
                      std::span<const RowSpan> rows) {
    for (const RowSpan& span : rows) paint_texture(painter, rect, texture, rotation, span);
}

}  // namespace tolvanex
