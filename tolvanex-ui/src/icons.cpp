/*
 * Draws each Icon as vector strokes through a small Pen, which offsets coordinates in points (y
 * down) from the centre of the rect. The icon's size is fixed, whatever the rect's size. Each
 * primitive builds a path with PathLineTo and strokes it, which empties the path, so separate
 * calls never join. An Icon value outside the listed cases draws nothing.
 */
#include "icons.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace tolvanex {

namespace {

// Default stroke width in points.
constexpr float stroke = 1.5f;

// Draws in points relative to the icon's centre.
class Pen {
public:
    Pen(ImDrawList& painter, ImVec2 centre, ImU32 colour) : painter_(painter), centre_(centre), colour_(colour) {}

    // Strokes the points as an open path; to close a shape, repeat its first point.
    void polyline(std::initializer_list<ImVec2> points, float width = stroke) {
        for (const ImVec2 point : points) painter_.PathLineTo(at(point));
        painter_.PathStroke(colour_, ImDrawFlags_None, width);
    }
    void line(ImVec2 a, ImVec2 b, float width = stroke) { polyline({a, b}, width); }

    // Samples `points` angles in radians from `from` to `from + sweep` inclusive, so it needs at
    // least two points. With y down, a negative sweep runs counter-clockwise on screen.
    void arc(float radius, float from, float sweep, int points, float width) {
        for (int i = 0; i < points; ++i) {
            const float angle = from + sweep * static_cast<float>(i) / static_cast<float>(points - 1);
            painter_.PathLineTo(at(ImVec2(radius * std::cos(angle), radius * std::sin(angle))));
        }
        painter_.PathStroke(colour_, ImDrawFlags_None, width);
    }

    void circle(ImVec2 centre, float radius, float width) { painter_.AddCircle(at(centre), radius, colour_, 0, width); }
    void dot(ImVec2 centre, float radius) { painter_.AddCircleFilled(at(centre), radius, colour_); }

    // A rounded rectangle's outline, its stroke centred on the edge or lying inside it.
    void rect(ImVec2 a, ImVec2 b, float rounding, float width, bool inside) {
        const float inset = inside ? width / 2 : 0.0f;
        painter_.PathRect(at(ImVec2(a.x + inset, a.y + inset)), at(ImVec2(b.x - inset, b.y - inset)),
                          std::max(rounding - inset, 0.0f));
        painter_.PathStroke(colour_, ImDrawFlags_Closed, width);
    }

private:
    ImVec2 at(ImVec2 p) const { return ImVec2(centre_.x + p.x, centre_.y + p.y); }

    ImDrawList& painter_;
    ImVec2 centre_;
    ImU32 colour_;
};

// A folder outline with its tab at the upper left; the first point is repeated to close it.
void folder(Pen& pen) { pen.polyline({{-9, -7}, {-3, -7}, {0, -4}, {9, -4}, {9, 7}, {-9, 7}, {-9, -7}}); }

// The lens has radius 7 about (-3,-3), and the thicker handle leaves it diagonally to the lower
// right. The bar across the lens is a minus, and with `plus` a vertical bar makes it a plus.
void magnifier(Pen& pen, bool plus) {
    pen.circle({-3, -3}, 7, 2);
    pen.line({2, 2}, {10, 10}, 3);
    pen.line({-6.5f, -3}, {0.5f, -3});
    if (plus) pen.line({-3, -6.5f}, {-3, 0.5f});
}

// Three lines of lengths 4, 6 and 8 right of the centre, leaving the left half for the sort arrow.
void list_lines(Pen& pen) {
    pen.line({0, -6}, {4, -6});
    pen.line({0, 0}, {6, 0});
    pen.line({0, 6}, {8, 6});
}

}  // namespace

void paint_icon(ImDrawList& painter, const Rect& rect, Icon icon, ImU32 colour) {
    // The centre of the rect, from which every point below is measured.
    Pen pen(painter, ImVec2((rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2), colour);
    switch (icon) {
    case Icon::folder_open:
        folder(pen);
        pen.line({-8, -1}, {8, -1});
        break;
    case Icon::folder_explorer:
        folder(pen);
        pen.line({-4, 4}, {4, -1});
        pen.polyline({{0, -1}, {4, -1}, {4, 3}});
        break;
    case Icon::undo:
        pen.polyline({{-4, -7}, {-9, -2}, {-4, 3}});
        pen.polyline({{-9, -2}, {3, -2}, {7, 1}, {7, 5}, {4, 8}, {-1, 8}});
        break;
    case Icon::rotate:
        // Open on the right, where the arrow head sits.
        pen.arc(9, -0.55f, -5.0f, 40, 1.8f);
        pen.polyline({{7.7f, -10}, {7.7f, -4.7f}, {2.4f, -4.7f}});
        // A small picture frame inside the arrow, with a mountain line drawn over it.
        pen.rect({-4.5f, -3.5f}, {4.5f, 3.5f}, 1, 1.3f, false);
        pen.polyline({{-3, 2}, {-0.5f, -0.5f}, {1, 1}, {3, -1}}, 1.1f);
        break;
    case Icon::zoom_in:
        magnifier(pen, true);
        break;
    case Icon::size_small:
        // A square of 7 points against 14 for size_large; the stroke lies inside, so these are the
        // outer sizes.
        pen.rect({-3.5f, -3.5f}, {3.5f, 3.5f}, 1, stroke, true);
        break;
    case Icon::size_large:
        pen.rect({-7, -7}, {7, 7}, 1, stroke, true);
        break;
    case Icon::oldest_first:
        pen.line({-6, -8}, {-6, 8});
        pen.polyline({{-9, 4}, {-6, 8}, {-3, 4}});
        list_lines(pen);
        break;
    case Icon::newest_first:
        pen.line({-6, 8}, {-6, -8});
        pen.polyline({{-9, -4}, {-6, -8}, {-3, -4}});
        list_lines(pen);
        break;
    case Icon::shortcuts:
        // A keyboard: a 22 by 16 frame with two rows of four key dots and a space bar.
        pen.rect({-11, -8}, {11, 8}, 3, stroke, true);
        for (const float x : {-6.0f, -2.0f, 2.0f, 6.0f}) {
            pen.dot({x, -3}, 0.8f);
            pen.dot({x, 1}, 0.8f);
        }
        pen.line({-5, 5}, {5, 5});
        break;
    case Icon::keep_all:
        // Three rows at y -7, 0 and 7, each with a check mark left of a list line.
        for (const float y : {-7.0f, 0.0f, 7.0f}) {
            pen.line({0, y}, {10, y});
            pen.polyline({{-10, y}, {-7, y + 2}, {-3, y - 2}});
        }
        break;
    case Icon::reject_all:
        // The same rows as keep_all, with a cross in place of the check mark.
        for (const float y : {-7.0f, 0.0f, 7.0f}) {
            pen.line({0, y}, {10, y});
            pen.line({-9, y - 2}, {-5, y + 2});
            pen.line({-9, y + 2}, {-5, y - 2});
        }
        break;
    case Icon::folder_kept:
        folder(pen);
        pen.polyline({{-4, 2}, {-1, 5}, {5, -1}});
        break;
    case Icon::folder_rejected:
        folder(pen);
        pen.line({-3, 0}, {3, 5});
        pen.line({-3, 5}, {3, 0});
        break;
    case Icon::zoom_out:
        magnifier(pen, false);
        break;
    case Icon::expand:
        // Four corner brackets pointing outwards; collapse draws the same corners pointing
        // inwards.
        pen.polyline({{-2, -7}, {-7, -7}, {-7, -2}});
        pen.polyline({{2, -7}, {7, -7}, {7, -2}});
        pen.polyline({{2, 7}, {7, 7}, {7, 2}});
        pen.polyline({{-2, 7}, {-7, 7}, {-7, 2}});
        break;
    case Icon::collapse:
        pen.polyline({{-7, -2}, {-2, -2}, {-2, -7}});
        pen.polyline({{7, -2}, {2, -2}, {2, -7}});
        pen.polyline({{7, 2}, {2, 2}, {2, 7}});
        pen.polyline({{-7, 2}, {-2, 2}, {-2, 7}});
        break;
    }
}

}  // namespace tolvanex
