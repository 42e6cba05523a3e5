#pragma once
// The program's button symbols, drawn as vector strokes about the centre of a rectangle; they do
// not scale with it. The caller picks the colour, which is how hover and disabled states show.
#include <imgui.h>

#include "geometry.hpp"

namespace tolvanex {

// Callers pass the index; the numbering is fixed.
enum class Icon : int {
    folder_open = 0,
    folder_explorer = 1,
    undo = 2,
    rotate = 3,
    zoom_in = 4,
    size_small = 5,
    size_large = 6,
    oldest_first = 7,
    newest_first = 8,
    shortcuts = 9,
    keep_all = 10,
    reject_all = 11,
    folder_kept = 12,
    folder_rejected = 13,
    zoom_out = 14,
    expand = 15,
    collapse = 16,
};
inline constexpr int icon_count = 17;

// Adds the icon's strokes and fills, all in `colour`, centred on `rect`; nothing else.
void paint_icon(ImDrawList& painter, const Rect& rect, Icon icon, ImU32 colour);

}  // namespace tolvanex
