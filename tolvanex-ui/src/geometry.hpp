#pragma once
// Rectangles in points, as the layout and the drawing code share them.
#include <limits>

namespace tolvanex {

// A point or a size in points.
struct Vec2 {
    float x = 0;
    float y = 0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Rect {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;

    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }

    // A rectangle that contains no point (the grid's area before it was first drawn).
    static constexpr Rect nothing() {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return Rect{inf, inf, -inf, -inf};
    }
};

}  // namespace tolvanex
