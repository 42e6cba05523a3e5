#pragma once
// What the top bar says and which of its controls work: the photo counter, the undo badge, the
// folder caption, the spinner's hover text, the mouse-button texts, the enabling rules, the
// decision highlight and the colours of its icon buttons. No toolkit here.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "style.hpp"

namespace tolvanex {

using Instant = std::chrono::steady_clock::time_point;  // as the App has it

struct CounterText {
    std::string text;
    std::string_view hover;
};
// In the viewer the position among the photos ("5 / 5"), else the number of photos ("1 pic").
CounterText counter_text(bool viewer_open, std::size_t selected, std::size_t count);

// The badge over the undo button: none without undoable operations, "99+" above 99.
std::optional<std::string> undo_badge(std::uint64_t undo_depth);
// The undo button's tooltip carries the exact depth: "Undo · Ctrl+Z (3)".
std::string undo_tooltip(std::string_view undo_label, std::uint64_t undo_depth);

// The open folder's own name, or "Open a photo folder" while none is open.
std::string folder_caption(const std::optional<std::filesystem::path>& folder);
// `text` shortened in the middle, at character boundaries, to its beginning, "…" and its end, so
// that it is at most `max_width` wide as `width_of` measures it: a folder's name keeps what tells
// it from its neighbours, its number or date at the end. Unchanged when it fits; only "…" when
// not even one character fits.
std::string ellipsize_middle(std::string_view text, float max_width,
                             const std::function<float(std::string_view)>& width_of);

// How the grid's size controls make room for the folder caption on a narrow bar: the slider
// narrows from 90 to 40 points, then the two size glyphs go, until the caption has `wanted`
// points. `room` is what the caption has beside the controls at full size.
struct SizeControls {
    float slider_width = 90.0f;
    bool glyphs = true;
};
SizeControls size_controls(float room, float wanted);
// What the caption asks for: a name of up to twelve characters all of its `text_width`, a longer
// one all of it up to a width that keeps it readable; and half a point more, so that the fractions
// of a point summed along the bar never leave it a hair narrower than its own text.
float caption_wanted(std::string_view caption, float text_width);

struct TopBarEnabling {
    bool open = false;          // the folder picker
    bool folders = false;       // source, kept and rejected folder buttons
    bool batch = false;         // keep all and reject all
    bool undo = false;
};
TopBarEnabling top_bar_enabling(bool command_slow, bool folder_open, std::size_t photo_count,
                                std::uint64_t undo_depth);

// The spinner's hover text while it takes the counter's place; none when the counter shows.
std::optional<std::string_view> spinner_hover(bool command_slow, bool checking_copies);

// How strongly a folder button is lit after a decision at `decided`: fully for 0.15 s, then
// fading linearly to nothing at 0.7 s.
float decision_highlight(Instant decided, Instant now);

// The colours below have premultiplied alpha; this is the same colour with straight alpha, as the
// toolkit's blending expects.
Colour straight_alpha(Colour premultiplied);

// The colour of a toolbar button's icon by its icon number, enabled and hovered state.
Colour toolbar_icon_colour(int icon, bool enabled, bool hovered);

struct HighlightColours {
    Colour fill;     // a translucent wash of the icon colour
    Colour outline;  // 1 point inside the button
};
HighlightColours highlight_colours(Colour icon_colour, float highlight);

// The texts of the left and right mouse buttons for the mouse-button swap setting.
std::pair<std::string_view, std::string_view> mouse_button_texts(bool inverted);
// The notice after a swap, for the new setting.
std::string swap_notice(bool inverted);
// The mouse glyph's hover text.
std::string mouse_glyph_hover(bool inverted);

}  // namespace tolvanex
