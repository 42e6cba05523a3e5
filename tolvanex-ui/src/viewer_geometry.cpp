#include "viewer_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "common/paths.hpp"
#include "engine/catalog.hpp"
#include "grid_rules.hpp"

namespace tolvanex {

namespace {

float clamp_axis(float pan, float display, float view) {
    // fmax/fmin: a size that is not a number leaves no room to pan rather than poisoning `pan`.
    const float limit = std::fmax(display - view, 0.0f) / 2.0f;
    return std::fmin(limit, std::fmax(-limit, pan));
}

}  // namespace

Vec2 viewer_display_size(Vec2 image_pixels, std::uint8_t rotation, Vec2 view, bool native_zoom,
                         float pixels_per_point) {
    if (!native_zoom) {
        const Rect fitted = fitted_image_rect(Rect{0, 0, view.x, view.y}, image_pixels.x, image_pixels.y, rotation);
        return {fitted.width(), fitted.height()};
    }
    const bool odd = (rotation % 2) == 1;
    const Vec2 turned = odd ? Vec2{image_pixels.y, image_pixels.x} : image_pixels;
    return {turned.x / pixels_per_point, turned.y / pixels_per_point};
}

Vec2 clamp_pan(Vec2 pan, Vec2 display, Vec2 view) {
    return {clamp_axis(pan.x, display.x, view.x), clamp_axis(pan.y, display.y, view.y)};
}

Rect viewer_image_rect(const Rect& view, Vec2 display, Vec2 pan) {
    const float cx = (view.x0 + view.x1) / 2.0f + pan.x;
    const float cy = (view.y0 + view.y1) / 2.0f + pan.y;
    return Rect{cx - display.x / 2.0f, cy - display.y / 2.0f, cx + display.x / 2.0f, cy + display.y / 2.0f};
}

std::array<Vec2, 4> uv_corners(std::uint8_t rotation) {
    static constexpr std::array<Vec2, 4> unturned{Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}};
    std::array<Vec2, 4> corners;
    for (std::size_t i = 0; i < 4; ++i) corners[i] = unturned[(i + 4 - rotation % 4) % 4];
    return corners;
}

Rect tile_target_rect(const Rect& target, std::uint32_t image_width, std::uint32_t image_height, std::uint32_t tile_x,
                      std::uint32_t tile_y, std::uint32_t tile_width, std::uint32_t tile_height,
                      std::uint8_t rotation) {
    // The tile's extent as fractions of the unturned image, then turned like the image.
    const float u0 = static_cast<float>(tile_x) / static_cast<float>(image_width);
    const float u1 = static_cast<float>(tile_x + tile_width) / static_cast<float>(image_width);
    const float v0 = static_cast<float>(tile_y) / static_cast<float>(image_height);
    const float v1 = static_cast<float>(tile_y + tile_height) / static_cast<float>(image_height);
    float sx0 = u0, sx1 = u1, sy0 = v0, sy1 = v1;
    switch (rotation % 4) {
    case 1:  // (u, v) -> (1 - v, u)
        sx0 = 1 - v1, sx1 = 1 - v0, sy0 = u0, sy1 = u1;
        break;
    case 2:  // (u, v) -> (1 - u, 1 - v)
        sx0 = 1 - u1, sx1 = 1 - u0, sy0 = 1 - v1, sy1 = 1 - v0;
        break;
    case 3:  // (u, v) -> (v, 1 - u)
        sx0 = v0, sx1 = v1, sy0 = 1 - u1, sy1 = 1 - u0;
        break;
    default:
        break;
    }
    const float w = target.width();
    const float h = target.height();
    return Rect{target.x0 + sx0 * w, target.y0 + sy0 * h, target.x0 + sx1 * w, target.y0 + sy1 * h};
}

ViewerFile choose_viewer_file(const PhotoGroup& group, bool native_zoom,
                              const std::function<bool(const std::filesystem::path&)>& native_failed) {
    const std::filesystem::path& first = primary_file(group, native_zoom);
    if (native_zoom && native_failed(first)) {
        const std::filesystem::path& sibling = primary_file(group, false);
        if (!paths_equal(first, sibling)) return {sibling, true};
    }
    return {first, false};
}

std::vector<std::size_t> neighbour_indices(std::size_t selected, std::size_t count) {
    std::vector<std::size_t> indices;
    const std::size_t previous = selected == 0 ? 0 : selected - 1;
    if (previous < count) indices.push_back(previous);
    if (selected + 1 < count) indices.push_back(selected + 1);
    return indices;
}

}  // namespace tolvanex
