/*
 * Places the viewer's photo and maps between image pixels and screen points. To place the photo,
 * callers use viewer_display_size, then clamp_pan on the stored pan, then viewer_image_rect.
 * image_part_rect and screen_rect_part are inverse mappings under the same quarter turns. Both use
 * the placed rectangle and the full image size to find what to draw and which tiles are visible.
 * The remaining functions choose decode sizes, the shown file, the note and the neighbours to load
 * ahead.
 */
#include "viewer_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "common/paths.hpp"
#include "common/text_format.hpp"
#include "engine/catalog.hpp"
#include "grid_rules.hpp"
#include "textures/texture_manager.hpp"

namespace tolvanex {

namespace {

// The photo may move by half its overflow each way. A display of 3000 in a view of 1000 allows
// −1000 to 1000, so a pan of 1500 becomes 1000. A display no larger than the view gives limit 0
// and pins the pan to 0.
float clamp_axis(float pan, float display, float view) {
    // fmax/fmin: a size that is not a number leaves no room to pan rather than poisoning `pan`.
    const float limit = std::fmax(display - view, 0.0f) / 2.0f;
    return std::fmin(limit, std::fmax(-limit, pan));
}

}  // namespace

Vec2 viewer_display_size(Vec2 image_pixels, std::uint8_t rotation, Vec2 view, bool native_zoom,
                         float pixels_per_point) {
    if (!native_zoom) {
        // The rectangle is laid out at the origin because only its size is used.
        const Rect fitted = fitted_image_rect(Rect{0, 0, view.x, view.y}, image_pixels.x, image_pixels.y, rotation);
        return {fitted.width(), fitted.height()};
    }
    // An odd number of quarter turns swaps width and height: 6000 × 4000 pixels turned once at 2
    // pixels per point shows as 2000 × 3000 points.
    const bool odd = (rotation % 2) == 1;
    const Vec2 turned = odd ? Vec2{image_pixels.y, image_pixels.x} : image_pixels;
    return {turned.x / pixels_per_point, turned.y / pixels_per_point};
}

Vec2 clamp_pan(Vec2 pan, Vec2 display, Vec2 view) {
    return {clamp_axis(pan.x, display.x, view.x), clamp_axis(pan.y, display.y, view.y)};
}

Rect viewer_image_rect(const Rect& view, Vec2 display, Vec2 pan) {
    // Pan shifts the centre: in a 1000-wide view starting at x 0, pan 100 with display 600 spans x
    // 300 to 900.
    const float cx = (view.x0 + view.x1) / 2.0f + pan.x;
    const float cy = (view.y0 + view.y1) / 2.0f + pan.y;
    return Rect{cx - display.x / 2.0f, cy - display.y / 2.0f, cx + display.x / 2.0f, cy + display.y / 2.0f};
}

Rect image_part_rect(const Rect& image, Vec2 full, const Rect& part, std::uint8_t rotation) {
    const int turns = rotation % 4;
    const bool odd = (turns % 2) == 1;
    // Image pixels to points along the turned image's axes.
    const float sx = image.width() / (odd ? full.y : full.x);
    const float sy = image.height() / (odd ? full.x : full.y);
    // The part's corners in the turned image's pixels, clockwise turns of (x, y) in a w x h image.
    float x0 = part.x0, y0 = part.y0, x1 = part.x1, y1 = part.y1;
    switch (turns) {
    // A clockwise turn sends upright (x, y) to (full.y − y, x). In a 6000 × 4000 image turned
    // once, the part at x 0–100, y 0–50 lands at x 3950–4000, y 0–100: the turned image's
    // top-right corner.
    case 1: x0 = full.y - part.y1, x1 = full.y - part.y0, y0 = part.x0, y1 = part.x1; break;
    case 2: x0 = full.x - part.x1, x1 = full.x - part.x0, y0 = full.y - part.y1, y1 = full.y - part.y0; break;
    case 3: x0 = part.y0, x1 = part.y1, y0 = full.x - part.x1, y1 = full.x - part.x0; break;
    default: break;
    }
    return Rect{image.x0 + x0 * sx, image.y0 + y0 * sy, image.x0 + x1 * sx, image.y0 + y1 * sy};
}

Rect screen_rect_part(const Rect& image, Vec2 full, const Rect& screen, std::uint8_t rotation) {
    const int turns = rotation % 4;
    const bool odd = (turns % 2) == 1;
    const float sx = image.width() / (odd ? full.y : full.x);
    const float sy = image.height() / (odd ? full.x : full.y);
    // The screen rectangle in the turned image's pixels, then turned back.
    const float x0 = (screen.x0 - image.x0) / sx, x1 = (screen.x1 - image.x0) / sx;
    const float y0 = (screen.y0 - image.y0) / sy, y1 = (screen.y1 - image.y0) / sy;
    switch (turns) {
    // Each case inverts the matching case of image_part_rect, so mapping a part to the screen and
    // back returns the same part.
    case 1: return Rect{y0, full.y - x1, y1, full.y - x0};
    case 2: return Rect{full.x - x1, full.y - y1, full.x - x0, full.y - y0};
    case 3: return Rect{full.x - y1, x0, full.x - y0, x1};
    default: return Rect{x0, y0, x1, y1};
    }
}

std::uint32_t centre_request_side(Vec2 view, float pixels_per_point) {
    const float longest = std::max(view.x, view.y) * pixels_per_point;
    // The longest side covers the view in either orientation. A NaN or zero view still gives one
    // step, and the result is capped at 64 steps (16384). A 1000-point side at 2 pixels per point
    // is 2000 pixels, 8 steps, 2048.
    const float steps = std::ceil(std::fmax(longest, 1.0f) / 256.0f);
    return static_cast<std::uint32_t>(std::fmin(steps, 64.0f)) * 256u;
}

ViewerFile choose_viewer_file(const PhotoGroup& group, bool native_zoom,
                              const std::function<bool(const std::filesystem::path&)>& native_failed) {
    const std::filesystem::path& first = primary_file(group, native_zoom);
    // Falls back only at 100 %, after a failed native decode, and only to a different file;
    // otherwise the first file stays, flagged false.
    if (native_zoom && native_failed(first)) {
        const std::filesystem::path& sibling = primary_file(group, false);
        if (!paths_equal(first, sibling)) return {sibling, true};
    }
    return {first, false};
}

std::optional<std::string> viewer_note(const ViewerFile& file, std::optional<std::string_view> full_error,
                                       std::optional<std::string_view> still_reason) {
    if (file.jpeg_instead_of_raw) return "JPEG preview \u00b7 RAW native resolution unavailable";
    // A file that holds no larger picture than the one shown has nothing to add.
    if (full_error && *full_error != native_unavailable_error) {
        return format_text("Full resolution unavailable \u00b7 {}", *full_error);
    }
    if (still_reason) return format_text("Shown as a still \u00b7 {}", *still_reason);
    return std::nullopt;
}

std::vector<std::size_t> neighbour_indices(std::size_t selected, std::size_t count, bool forward) {
    std::vector<std::size_t> indices;
    // Selected 5 of 10 gives 4, 6, 7 forward and 4, 6, 3 backward. Selected 0 of 1 gives just 0.
    const std::size_t previous = selected == 0 ? 0 : selected - 1;
    if (previous < count) indices.push_back(previous);
    if (selected + 1 < count) indices.push_back(selected + 1);
    if (forward ? selected + 2 < count : selected >= 2 && selected < count) {
        indices.push_back(forward ? selected + 2 : selected - 2);
    }
    return indices;
}

std::uint32_t screen_request_side(float aspect, std::uint8_t rotation, Vec2 view, float pixels_per_point) {
    constexpr float step = 256.0f;
    // The largest side a decode is asked for: far beyond any display.
    constexpr float largest = 65536.0f;
    // A non-finite, zero or negative aspect falls back to 1.5, so the fit can still be computed.
    if (!(std::isfinite(aspect) && aspect > 0.0f)) aspect = 1.5f;
    // Aspect 1.5 unturned in a 1200 × 800 view at 1 pixel per point fits as 1200 × 800. Its 1200
    // pixels round up to 5 steps, 1280.
    const Rect fitted = fitted_image_rect(Rect{0, 0, view.x, view.y}, aspect, 1.0f, rotation);
    const float pixels = std::fmax(fitted.width(), fitted.height()) * pixels_per_point;
    // fmin/fmax: a size that is not a number asks for the smallest step.
    const float steps = std::ceil(std::fmin(std::fmax(pixels, 1.0f), largest) / step);
    return static_cast<std::uint32_t>(steps * step);
}

}  // namespace tolvanex
