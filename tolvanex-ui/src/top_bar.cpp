/*
 * Draws the window's top toolbar row with Dear ImGui, as one row 32 points high. `draw_top_panel`
 * places the folder buttons from the left. `draw_top_bar` then fills the row from its right edge
 * towards the left with `RightToLeft`, and the folder caption takes whatever width is left between
 * the two groups. Each control is an invisible or dummy ImGui item with painting drawn over it, so
 * hover, focus and tooltips work. Buttons either act at once or hand their press to
 * `note_press_on_button` to be decided in line with key presses. All state read and changed lives
 * in `App`, and the code must run inside an ImGui window while a frame is being built.
 */
#include "top_bar.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "actions.hpp"
#include "clicks.hpp"
#include "drawn_text.hpp"
#include "grid_rules.hpp"
#include "icons.hpp"
#include "mouse_glyph.hpp"
#include "shortcuts.hpp"
#include "style.hpp"
#include "top_bar_text.hpp"
#include "window/fonts.hpp"
#include "window/input.hpp"
#include "window/toolkit.hpp"

namespace tolvanex {

namespace {

// Used for both a button's side and the row's height, so every `take` in the bar centres on a
// 32-point row.
constexpr float button_size = 32.0f;
constexpr float item_spacing = 6.0f;
constexpr float separator_width = 6.0f;  // the line in the middle of its own space

// Used for computed colours (icon and highlight colours), which go through `straight_alpha` before
// packing; palette colours are packed directly.
ImU32 packed(Colour colour) { return straight_alpha(colour).packed(); }

// Turns a size into corners, e.g. (10, 0, 32, 32) gives {10, 0, 42, 32}.
Rect rect_at(float x, float y, float w, float h) { return Rect{x, y, x + w, y + h}; }

// Lays items out from a right edge towards the left, each centred on the row.
struct RightToLeft {
    // The current right edge; it moves left after each `take`, so after the last item it marks the
    // free space's right end.
    float right;
    float top;
    float height;

    // Example: right 500, top 0, height 32, take(16, 24) gives x 484..500 and y 4..28, and right
    // becomes 478.
    Rect take(float w, float h) {
        const Rect r = rect_at(right - w, top + (height - h) / 2.0f, w, h);
        right -= w + item_spacing;
        return r;
    }
};

void vertical_separator(ImDrawList& painter, float x, float top, float height) {
    // Floor plus half a point puts the 1-point line on a pixel centre, so it covers one column: x
    // 100.3 gives 103.3, then 103, then 103.5.
    const float line_x = std::floor(x + separator_width / 2.0f) + 0.5f;
    painter.AddLine(ImVec2(line_x, top), ImVec2(line_x, top + height), palette::stroke.packed(), 1.0f);
}

void hover_text(std::string_view hover) {
    // Looks only at the last submitted item, so it must be called straight after the item it
    // describes.
    if (!ImGui::IsItemHovered()) return;
    const std::string text = drawn_text(hover);
    ImGui::SetTooltip("%s", text.c_str());
}

// One 32 x 32 icon button; its disabled state stays inside it. One that `senses` while disabled
// still takes presses, for its caller to judge, and only looks disabled.
bool toolbar_button(const Rect& rect, const char* id, Icon icon, std::string_view tooltip, bool enabled,
                    float highlight, bool senses = false) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
    // A sensing button is left interactive here, so its press still registers even though it is
    // drawn as disabled.
    ImGui::BeginDisabled(!enabled && !senses);
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(rect.width(), rect.height()));
    // Requires `enabled`, so a sensing disabled button never gets the hover fill or the hand
    // cursor.
    const bool hovered = enabled && ImGui::IsItemHovered();
    // Keyboard focus only while the toolkit shows it: a click also gives a button the focus,
    // which must not keep it lit after the pointer has gone.
    const bool focused = ImGui::IsItemFocused() && navigation_highlight_shown();
    if (enabled) hover_text(tooltip);
    ImGui::EndDisabled();
    const ImVec2 min(rect.x0, rect.y0);
    const ImVec2 max(rect.x1, rect.y1);
    if (hovered || (focused && enabled)) painter.AddRectFilled(min, max, palette::widget.packed(), 6.0f);
    const Colour icon_colour = toolbar_icon_colour(static_cast<int>(icon), enabled, hovered);
    // The lit fill and outline are drawn over any hover fill; the outline is inset half a point so
    // its 1-point stroke stays inside the rect.
    if (highlight > 0.0f) {
        const HighlightColours lit = highlight_colours(icon_colour, highlight);
        painter.AddRectFilled(min, max, packed(lit.fill), 6.0f);
        painter.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), packed(lit.outline),
                        6.0f, 0, 1.0f);
    }
    // The icon is painted last so it lies above every fill.
    paint_icon(painter, rect, icon, packed(icon_colour));
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // A press on a disabled sensing button is dropped here; only `waiting_toolbar_button` uses
    // such presses.
    return clicked && enabled;
}

// A toolbar button whose click waits in line with the key presses, as its shortcut's would: a
// press is judged by how the frame the person saw drew the button, which may be enabled while
// this one, a slow frame later, draws it disabled; the clicks decide it when the button is let go.
void waiting_toolbar_button(App& app, const Rect& rect, const char* id, Icon icon, std::string_view tooltip,
                            bool enabled, std::size_t action) {
    (void)toolbar_button(rect, id, icon, tooltip, enabled, 0.0f, true);
    // The action is carried with the press, and `enabled` tells the clicks how this frame drew the
    // button.
    ButtonClick click;
    click.action = action;
    note_press_on_button(app, click, enabled);
}

float feedback_highlight(const std::optional<DecisionFeedback>& feedback, bool reject, Instant frame_time) {
    // No highlight without feedback or for feedback of the other kind; the kept button asks with
    // reject false, the rejected one with true.
    if (!feedback || feedback->reject != reject) return 0.0f;
    return decision_highlight(feedback->at, frame_time);
}

void size_glyph(const Rect& rect, const char* id, Icon icon) {
    ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
    // A dummy item gives the glyph a hover area for its tooltip; it takes no clicks.
    ImGui::Dummy(ImVec2(rect.width(), rect.height()));
    ImGui::PushID(id);
    hover_text("Thumbnail size \u00b7 Scroll over the slider to resize");
    ImGui::PopID();
    paint_icon(*ImGui::GetWindowDrawList(), rect, icon, palette::weak_text.packed());
}

void size_slider(App& app, const Rect& rect) {
    ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
    // The same rail colour for all three frame states, so the rail does not change on hover or
    // drag.
    constexpr Colour rail{61, 72, 86};
    ImGui::PushStyleColor(ImGuiCol_FrameBg, rail.packed());
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, rail.packed());
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, rail.packed());
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, palette::text.packed());
    ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, palette::accent.packed());
    ImGui::SetNextItemWidth(rect.width());
    // Range 100 to 2400; the empty format hides the number, `NoInput` blocks typing a value, and
    // `AlwaysClamp` keeps the value within the range.
    ImGui::SliderFloat("##thumbnail-size", &app.settings.thumbnail_size, 100.0f, 2400.0f, "",
                       ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
    ImGui::PopStyleColor(5);
    // The rail is filled from its left end up to the handle.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float grab_padding = 2.0f;
    // How far the grab's left edge can travel, never negative: a 90-point slider with a 10-point
    // `GrabMinSize` gives 90 - 4 - 10 = 76.
    const float usable = std::max(max.x - min.x - 2 * grab_padding - style.GrabMinSize, 0.0f);
    // The size's fraction of the range: 1250 gives 1150 / 2300 = 0.5, so with 76 usable points the
    // fill ends 2 + 38 points from the rail's left end.
    const float t = (app.settings.thumbnail_size - 100.0f) / 2300.0f;
    const float grab_left = min.x + grab_padding + std::clamp(t, 0.0f, 1.0f) * usable;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, min.y), ImVec2(grab_left, max.y),
                                              palette::widget.packed(), style.FrameRounding);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Thumbnail size \u00b7 Scroll to resize");
        // The wheel resizes instead of scrolling anything else in this frame.
        ImGuiIO& io = ImGui::GetIO();
        // Clearing `io.MouseWheel` keeps the same wheel turn from also scrolling the window under
        // the slider.
        const float delta = io.MouseWheel * points_per_wheel_line;
        io.MouseWheel = 0.0f;
        if (delta != 0.0f) app.settings.thumbnail_size = wheel_resized(app.settings.thumbnail_size, delta);
    }
}

void sort_toggle(App& app, const Rect& rect) {
    const bool newest = app.settings.newest_first;
    const std::string_view tooltip =
        newest ? "Newest first \u00b7 Switch to oldest first" : "Oldest first \u00b7 Switch to newest first";
    // Returns early unless the button was clicked this frame.
    if (!toolbar_button(rect, "sort", newest ? Icon::newest_first : Icon::oldest_first, tooltip, true, 0.0f)) return;
    // The engine's listing stays oldest first; only the displayed copy turns round.
    app.settings.newest_first = !newest;
    // Photos and rotations are reversed together so each rotation stays at its photo's index.
    std::reverse(app.photos.begin(), app.photos.end());
    std::reverse(app.rotations.begin(), app.rotations.end());
    // The grid must be laid out again because every photo has moved to a new position.
    app.grid_layout.dirty = true;
    // The old selected index would point at a different photo after the reversal, so the selection
    // goes back to the first one.
    app.selected = 0;
}

void mouse_glyph(App& app, const Rect& rect, Instant frame_time) {
    ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
    if (ImGui::InvisibleButton("mouse-glyph", ImVec2(rect.width(), rect.height()))) {
        // A click flips the swapped mouse buttons and shows a notice of the new state, timed from
        // this frame.
        app.settings.inverted = !app.settings.inverted;
        app.notice = Notice{swap_notice(app.settings.inverted), frame_time};
    }
    const bool hovered = ImGui::IsItemHovered();
    const float cx = (rect.x0 + rect.x1) / 2.0f;
    const float cy = (rect.y0 + rect.y1) / 2.0f;
    // The glyph is drawn 32 points high, centred on the button's rect, whatever that rect's size.
    paint_mouse_glyph(*ImGui::GetWindowDrawList(), Rect{cx - 10.434783f, cy - 16.0f, cx + 10.434783f, cy + 16.0f},
                      app.settings.inverted);
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const std::string text = mouse_glyph_hover(app.settings.inverted);
        ImGui::SetTooltip("%s", text.c_str());
    }
}

void undo_button(App& app, const Rect& rect, bool enabled) {
    const std::string tooltip = undo_tooltip(action_label(app.settings.shortcuts, action_undo), app.undo_depth);
    waiting_toolbar_button(app, rect, "undo", Icon::undo, tooltip, enabled, action_undo);
    // The badge, when there is one, sits at the button's top right, one point in from the corner,
    // in 9-point monospace.
    if (const std::optional<std::string> badge = undo_badge(app.undo_depth)) {
        constexpr float points = 9.0f;
        ImFont* font = font_for(FontFamily::monospace, points);
        const ImVec2 size = font->CalcTextSizeA(points, FLT_MAX, 0.0f, badge->c_str());
        ImGui::GetWindowDrawList()->AddText(font, points, ImVec2(rect.x1 - 1.0f - size.x, rect.y0 + 1.0f),
                                            palette::weak_text.packed(), badge->c_str());
    }
}

// The toolkit has no spinner of its own: a three-quarter arc turning once a second.
void spinner(WindowContext& context, const Rect& rect, std::string_view hover) {
    ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
    ImGui::Dummy(ImVec2(rect.width(), rect.height()));
    hover_text(hover);
    // Half the shorter side less 1.5 points, so the 2-point stroke stays inside the rect: 32 gives
    // a radius of 14.5.
    const float radius = std::min(rect.width(), rect.height()) / 2.0f - 1.5f;
    // The fraction of the current second sets the start angle: an input time of 2.25 gives a
    // quarter turn, π/2.
    const float start = static_cast<float>(std::fmod(context.input_time(), 1.0) * 2.0 * std::numbers::pi);
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.PathArcTo(ImVec2((rect.x0 + rect.x1) / 2.0f, (rect.y0 + rect.y1) / 2.0f), radius, start,
                      start + 1.5f * std::numbers::pi_v<float>, 24);
    painter.PathStroke(palette::text.packed(), 0, 2.0f);
    // Asks for another frame, otherwise the arc would stop turning while nothing else changes.
    context.request_repaint();
}

float text_width(ImFont* font, float points, std::string_view text) {
    // Passes an end pointer because a `string_view` need not end in a null.
    return font->CalcTextSizeA(points, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

void label(const Rect& rect, ImFont* font, float points, Colour colour, std::string_view shown,
           std::string_view hover) {
    ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
    // The dummy item lets `hover_text` see the pointer over the label.
    ImGui::Dummy(ImVec2(rect.width(), rect.height()));
    hover_text(hover);
    const std::string text = drawn_text(shown);
    ImGui::GetWindowDrawList()->AddText(font, points, ImVec2(rect.x0, rect.y0), colour.packed(), text.data(),
                                        text.data() + text.size());
}

// The right group, from the bar's right edge to the caption, which takes what is left.
void draw_top_bar(App& app, WindowContext& context, bool command_slow, Instant frame_time, float left, float right,
                  float top) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    // Worked out once from the bar's state and shared by the batch buttons and undo.
    const TopBarEnabling enabled = top_bar_enabling(command_slow, app.folder.has_value(), app.photos.size(), app.undo_depth);
    RightToLeft row{right, top, button_size};

    const Rect shortcuts_rect = row.take(button_size, button_size);
    if (toolbar_button(shortcuts_rect, "shortcuts", Icon::shortcuts, "Edit shortcuts \u00b7 Mouse & keyboard", true,
                       0.0f)) {
        app.editor_open = true;
    }
    // The separator takes its own 6-point slot; its left edge is passed so the line is drawn in
    // the slot's middle.
    vertical_separator(painter, row.take(separator_width, button_size).x0, top, button_size);
    const Rect reject_all_rect = row.take(button_size, button_size);
    waiting_toolbar_button(app, reject_all_rect, "reject-all", Icon::reject_all,
                           action_label(app.settings.shortcuts, action_reject_all), enabled.batch, action_reject_all);
    const Rect keep_all_rect = row.take(button_size, button_size);
    waiting_toolbar_button(app, keep_all_rect, "keep-all", Icon::keep_all,
                           action_label(app.settings.shortcuts, action_keep_all), enabled.batch, action_keep_all);
    const Rect glyph_rect = row.take(button_size, button_size);
    mouse_glyph(app, glyph_rect, frame_time);
    if (app.diagnostic_state) {
        // Where the self-test clicks.
        app.diagnostic_state->shortcuts_button_point = centre_of(shortcuts_rect);
        app.diagnostic_state->reject_all_point = centre_of(reject_all_rect);
        app.diagnostic_state->keep_all_point = centre_of(keep_all_rect);
        app.diagnostic_state->mouse_glyph_point = centre_of(glyph_rect);
    }
    vertical_separator(painter, row.take(separator_width, button_size).x0, top, button_size);

    // What comes after the view's controls: a separator, the undo button, the counter or spinner.
    const std::optional<std::string_view> spinner_text = spinner_hover(command_slow, app.checking_copies);
    const CounterText counter = counter_text(app.viewer_open, app.selected, app.photos.size());
    ImFont* mono = font_for(FontFamily::monospace, monospace_points);
    // The spinner is a square one frame high; the counter is as wide as its text in monospace.
    const float status_width =
        spinner_text ? ImGui::GetFrameHeight() : text_width(mono, monospace_points, counter.text);
    // Space still needed after the view's controls (separator, undo, counter or spinner, each with
    // its gap), so the size controls can leave it free.
    const float after_controls = (separator_width + item_spacing) + (button_size + item_spacing) +
                                 (status_width + item_spacing);
    const std::string caption = folder_caption(app.folder);
    ImFont* font = font_for(FontFamily::proportional, body_points);
    const float caption_width = text_width(font, body_points, caption);

    // In the viewer, the zoom button replaces the size and sort controls; toggling zoom also
    // resets the pan.
    if (app.viewer_open) {
        if (toolbar_button(row.take(button_size, button_size), "zoom", app.native_zoom ? Icon::zoom_out : Icon::zoom_in,
                           action_label(app.settings.shortcuts, action_zoom), true, 0.0f)) {
            app.native_zoom = !app.native_zoom;
            app.pan = {};
        }
    } else {
        // On a narrow bar (a small window at a large scale) the size controls give the caption room.
        constexpr float glyph_width = 16.0f;
        // All size controls at full width: 2 × (16 + 6) + (90 + 6) + (32 + 6) = 178 points.
        const float full_width = 2 * (glyph_width + item_spacing) + (90.0f + item_spacing) + (button_size + item_spacing);
        const SizeControls size =
            size_controls(row.right - full_width - after_controls - left, caption_wanted(caption, caption_width));
        // Taken right to left, so the large glyph ends up right of the slider and the small one
        // left of it.
        if (size.glyphs) size_glyph(row.take(glyph_width, 24.0f), "size-large", Icon::size_large);
        size_slider(app, row.take(size.slider_width, ImGui::GetFrameHeight()));
        if (size.glyphs) size_glyph(row.take(glyph_width, 24.0f), "size-small", Icon::size_small);
        sort_toggle(app, row.take(button_size, button_size));
    }
    vertical_separator(painter, row.take(separator_width, button_size).x0, top, button_size);

    undo_button(app, row.take(button_size, button_size), enabled.undo);

    if (spinner_text) {
        spinner(context, row.take(status_width, status_width), *spinner_text);
    } else {
        // A rect of `monospace_points` height centres the counter text on the row.
        label(row.take(status_width, monospace_points), mono, monospace_points, palette::text, counter.text,
              counter.hover);
    }

    // At least 12 points even when the controls already pass the left group, so the caption always
    // gets a rect.
    const float width = std::max(row.right - left, 12.0f);
    // Shortening is measured in the same font and size the caption is drawn in.
    const std::string shown = ellipsize_middle(caption, width, [&](std::string_view text) {
        return text_width(font, body_points, text);
    });
    // The hover shows the whole caption even when the drawn one is shortened.
    label(row.take(width, body_points), font, body_points, palette::weak_text, shown, caption);
}

}  // namespace

void draw_top_panel(App& app, WindowContext& context, bool command_slow, Instant frame_time) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const bool folder_open = app.folder.has_value();
    float x = start.x;
    // Lays buttons from the left edge towards the right, all top-aligned on the row.
    auto next = [&] {
        const Rect r = rect_at(x, start.y, button_size, button_size);
        x += button_size + item_spacing;
        return r;
    };

    // Open is disabled while a command runs slowly; the other folder buttons need an open folder.
    if (toolbar_button(next(), "open", Icon::folder_open, action_label(app.settings.shortcuts, action_open),
                       !command_slow, 0.0f)) {
        perform(app, action_open, context);
    }
    if (toolbar_button(next(), "source", Icon::folder_explorer, action_label(app.settings.shortcuts, action_open_source),
                       folder_open, 0.0f)) {
        perform(app, action_open_source, context);
    }
    // The kept and rejected buttons flash after a decision of their kind.
    if (toolbar_button(next(), "kept", Icon::folder_kept, action_label(app.settings.shortcuts, action_open_kept),
                       folder_open, feedback_highlight(app.decision_feedback, false, frame_time))) {
        perform(app, action_open_kept, context);
    }
    if (toolbar_button(next(), "rejected", Icon::folder_rejected,
                       action_label(app.settings.shortcuts, action_open_rejected), folder_open,
                       feedback_highlight(app.decision_feedback, true, frame_time))) {
        perform(app, action_open_rejected, context);
    }
    // The left group ends at `x` after its separator's slot, and that `x` becomes the top bar's
    // left bound.
    vertical_separator(*ImGui::GetWindowDrawList(), x, start.y, button_size);
    x += separator_width + item_spacing;

    draw_top_bar(app, context, command_slow, frame_time, x, start.x + width, start.y);

    // The row's extent for the layout below it.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, button_size));
}

}  // namespace tolvanex
