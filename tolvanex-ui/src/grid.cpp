#include "grid.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "drawn_text.hpp"
#include "engine/catalog.hpp"
#include "clicks.hpp"
#include "grid_rules.hpp"
#include "icons.hpp"
#include "layout.hpp"
#include "paint_image.hpp"
#include "shortcuts.hpp"
#include "status.hpp"
#include "style.hpp"
#include "window/fonts.hpp"
#include "window/toolkit.hpp"

namespace tolvanex {

namespace {

constexpr float scrollbar_width = 8.0f;
constexpr float scrollbar_margin = 6.0f;  // between the content and the bar
constexpr float placeholder_points = 13.0f;

ImVec2 corner(float x, float y) { return ImVec2(x, y); }

Rect intersection(const Rect& a, const Rect& b) {
    return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Whether `inner` reaches every edge of `outer`, to within half a point.
bool covers(const Rect& inner, const Rect& outer) {
    return inner.x0 <= outer.x0 + 0.5f && inner.y0 <= outer.y0 + 0.5f && inner.x1 >= outer.x1 - 0.5f &&
           inner.y1 >= outer.y1 - 0.5f;
}

Rect current_clip() {
    const ImVec2 min = ImGui::GetWindowDrawList()->GetClipRectMin();
    const ImVec2 max = ImGui::GetWindowDrawList()->GetClipRectMax();
    return Rect{min.x, min.y, max.x, max.y};
}

// An invisible widget over the visible part of `rect`; none when no part of it is visible (the
// toolkit refuses a widget of no size).
bool place_widget(const Rect& rect, const Rect& clip) {
    const Rect visible = intersection(rect, clip);
    if (!(visible.width() >= 1.0f && visible.height() >= 1.0f)) return false;
    ImGui::SetCursorScreenPos(corner(visible.x0, visible.y0));
    return true;
}

// The photo's id as the toolkit's pointer-sized id: the int form would keep 32 of its 64 bits.
void push_photo_id(PhotoId id) { ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(id))); }

// A square icon button inside a cell whose click waits in line for `action` on the photo; true
// while hovered. Senses primary presses only; made after the cell, so it takes the pointer first.
bool cell_button(App& app, const Rect& cell, const Rect& rect, const char* id_text, PhotoId photo_id, Icon icon,
                 std::size_t action) {
    const Rect clip = current_clip();
    if (!ImGui::IsRectVisible(corner(rect.x0, rect.y0), corner(rect.x1, rect.y1))) return false;
    if (!place_widget(rect, clip)) return false;
    const Rect visible = intersection(rect, clip);
    push_photo_id(photo_id);
    ImGui::InvisibleButton(id_text, ImVec2(visible.width(), visible.height()));
    ButtonClick click;
    click.action = action;
    click.photo = photo_id;
    click.selects = true;  // in its turn, as a click on the cell does
    click.in_view = true;
    note_press_on_button(app, click);
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();

    ImDrawList& painter = *ImGui::GetWindowDrawList();
    const Rect painted = intersection(cell, clip);
    painter.PushClipRect(corner(painted.x0, painted.y0), corner(painted.x1, painted.y1), true);
    painter.AddRectFilled(corner(rect.x0, rect.y0), corner(rect.x1, rect.y1), IM_COL32(0, 0, 0, 220), 7.0f);
    paint_icon(painter, rect, icon, hovered ? palette::accent.packed() : palette::text.packed());
    painter.PopClipRect();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return hovered;
}

// The image for a cell: its size tier once decoded, else the thumbnail, else a larger tier that
// happens to be loaded. In a scroll the tier is not asked for: its decode would come before the
// thumbnails of the rows coming into view, and the cell is gone before it pays off.
std::optional<ImageRef> cell_image(TextureManager& textures, const std::filesystem::path& path, std::uint32_t tier,
                                   bool scrolling) {
    const ImageKey tier_key(path, tier);
    if (auto found = textures.lookup_image(tier_key)) {
        textures.mark_wanted(tier_key);
        return found;
    }
    auto thumbnail = textures.request_image(ImageKey(path, thumbnail_size), priority_visible);
    if (!scrolling) {
        if (auto tiered = textures.request_image(tier_key, thumbnail ? priority_visible : priority_tier_early)) {
            return tiered;
        }
    }
    if (thumbnail) return thumbnail;
    return textures.lookup_image(ImageKey(path, 800));
}

// A wheel turn or a press of any button over the grid's area in this frame.
bool user_moves_grid(const Rect& grid) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!ImGui::IsMousePosValid(&io.MousePos) || !grid.contains(io.MousePos.x, io.MousePos.y)) return false;
    if (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f) return true;
    for (int button = 0; button < 3; ++button) {
        if (ImGui::IsMouseClicked(button)) return true;
    }
    return false;
}

void paint_placeholder(ImDrawList& painter, const Rect& cell, const char* text) {
    ImFont* font = font_for(FontFamily::proportional, placeholder_points);
    const ImVec2 size = font->CalcTextSizeA(placeholder_points, FLT_MAX, 0.0f, text);
    const ImVec2 at((cell.x0 + cell.x1 - size.x) / 2, (cell.y0 + cell.y1 - size.y) / 2);
    const ImVec4 clip(cell.x0, cell.y0, cell.x1, cell.y1);
    painter.AddText(font, placeholder_points, at, palette::weak_text.packed(), text, nullptr, 0.0f, &clip);
}

// Whether the cell is settled: it shows its image, or that none could be made.
bool draw_cell(App& app, WindowContext& context, std::size_t k, const ImVec2 origin, const Rect& clip,
               bool scrolling) {
    const PhotoGroup& photo = app.photos[k];
    const PhotoId id = photo.id;
    const std::uint8_t rotation = k < app.rotations.size() ? app.rotations[k] : 0;
    const Rect& laid = app.grid_layout.rects[k];
    const Rect cell{origin.x + laid.x0, origin.y + laid.y0, origin.x + laid.x1, origin.y + laid.y1};

    // The cell lies under its buttons: without the overlap flag a right or middle click on a
    // button would still reach the cell when released.
    bool hovered = false;
    if (place_widget(cell, clip)) {
        const Rect visible = intersection(cell, clip);
        push_photo_id(id);
        overlapped_invisible_button("cell", ImVec2(visible.width(), visible.height()),
                                    ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                        ImGuiButtonFlags_MouseButtonMiddle);
        note_press_on_photo(app, id, false);
        hovered = overlapped_item_hovered();
        ImGui::PopID();
    }
    const bool centre_here = app.scroll_to_selected && k == app.selected;

    ImDrawList& painter = *ImGui::GetWindowDrawList();
    const auto background = [&] {
        painter.AddRectFilled(corner(cell.x0, cell.y0), corner(cell.x1, cell.y1), palette::window.packed(), 8.0f);
    };

    const std::filesystem::path& path = primary_file(photo, false);
    const std::uint32_t tier = cell_tier(path, cell.width(), cell.height(), context.pixels_per_point());
    bool settled = true;
    if (const auto image = cell_image(app.texture_manager, path, tier, scrolling)) {
        const DisplaySize size = image_size(*image);
        const Rect fitted = fitted_image_rect(cell, size.width, size.height, rotation);
        // A picture that covers its cell hides the background: drawn anyway, it would cost a
        // software renderer the cell's pixels once more in every frame.
        if (!covers(fitted, cell)) background();
        paint_image(painter, fitted, *image, rotation, context);
        explain_still(app, ImageKey(path, tier), hovered);
    } else {
        background();
        settled = app.texture_manager.errors().contains(ImageKey(path, tier));
        paint_placeholder(painter, cell, settled ? "Preview unavailable" : "Loading\u2026");
    }
    if (k == app.selected) {
        painter.AddRect(corner(cell.x0 + 1, cell.y0 + 1), corner(cell.x1 - 1, cell.y1 - 1), palette::accent.packed(), 7.0f,
                        ImDrawFlags_None, 2.0f);
    }

    const CellButtons buttons = cell_buttons(cell);
    if (k == 2 && app.diagnostic_state) {
        // The self-test aims its batch click and its rotate click at the third photo's cell.
        app.diagnostic_state->cell_point = centre_of(cell);
        app.diagnostic_state->cell_rotate_point =
            buttons.rotate ? std::optional<Point>(centre_of(*buttons.rotate)) : std::nullopt;
    }
    if (cell_button(app, cell, buttons.expand, "expand", id, Icon::expand, action_expand)) {
        ImGui::SetTooltip("%s", drawn_text(action_label(app.settings.shortcuts, action_expand)).c_str());
    }
    if (buttons.rotate && cell_button(app, cell, *buttons.rotate, "rotate", id, Icon::rotate, action_rotate_right)) {
        ImGui::SetTooltip("%s \u00b7 Shift+click: rotate left",
                          drawn_text(action_label(app.settings.shortcuts, action_rotate_right)).c_str());
    }

    if (centre_here) {
        ImGui::SetCursorScreenPos(corner(cell.x0, cell.y0));
        ImGui::Dummy(ImVec2(cell.width(), cell.height()));
        ImGui::SetScrollHereY(0.5f);
        app.scroll_to_selected = false;
    }
    return settled;
}

// The thumbnails made ahead into the disk cache follow the view, in a scroll at most four times a
// second, once the listing has its final order (which may put other photos first) and the first
// screen is filled (whose uploads would wait behind them for the cores).
void look_ahead(App& app, const VisibleRows& rows, double now) {
    if (!app.final_order || !app.first_screen_settled) return;
    const GridLayout& layout = app.grid_layout;
    const auto& last = app.look_ahead;
    const bool same_listing = last && app.texture_manager.looking_ahead() && last->layout_builds == layout.builds &&
                              last->down == app.scrolling_down;
    if (same_listing && (last->first_row == rows.first || now - last->at < 0.25)) {
        app.texture_manager.keep_look_ahead();
        return;
    }
    std::vector<ImageKey> keys;
    for (const std::size_t k : look_ahead_order(layout.rows, rows.first, rows.end, app.scrolling_down)) {
        if (k < app.photos.size()) keys.emplace_back(primary_file(app.photos[k], false), thumbnail_size);
    }
    app.texture_manager.look_ahead(std::move(keys));
    app.look_ahead = App::LookAhead{rows.first, layout.builds, app.scrolling_down, now};
}

}  // namespace

void show_grid(App& app, WindowContext& context) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    app.grid_rect = Rect{start.x, start.y, start.x + available.x, start.y + available.y};

    const float width = std::fmax(available.x - (scrollbar_margin + scrollbar_width), 1.0f);
    const float target = app.settings.thumbnail_size * 0.6666667f;
    if (layout_outdated(app.grid_layout, width, target)) {
        build_grid_layout(app.grid_layout, app.photos, app.rotations, width, target);
    }

    // The place an open restores holds, through the provisional and the final listing, a window
    // size that arrives late and a scroll area still sized for the last frame, until the user
    // scrolls, clicks in the grid or moves the selection.
    if (app.scroll_to_selected || user_moves_grid(app.grid_rect)) app.pending_resume.reset();
    ScrollInputs inputs;
    inputs.pending_resume = app.pending_resume ? &*app.pending_resume : nullptr;
    inputs.resume_on_open = app.resume_on_open;
    inputs.busy = app.busy;
    inputs.scroll_to_selected = app.scroll_to_selected;
    inputs.selected = app.selected;
    if (app.benchmark_state) inputs.benchmark_offset = app.benchmark_state->scroll_target;
    const ScrollDecision scroll = choose_scroll_target(app.grid_layout, *app.folder, app.photos, inputs);
    app.selected = scroll.selected;
    app.resume_on_open = scroll.resume_on_open;
    if (!scroll.resume_held) {
        app.pending_resume.reset();
    } else if (!app.busy) {
        app.pending_resume->index = scroll.selected;  // where it was found, to look first next time
    }

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 6.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, scrollbar_width);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, palette::weak_text.packed());
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, palette::accent.packed());
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, palette::accent.packed());
    // Applied at once when the previous frame's content allows it, and again from the next frame
    // on, when the content's new height is known to the scroll area.
    if (scroll.target) ImGui::SetNextWindowScroll(ImVec2(-1.0f, *scroll.target));
    if (ImGui::BeginChild("grid", ImVec2(std::fmax(available.x, 1.0f), std::fmax(available.y, 1.0f)), false,
                          ImGuiWindowFlags_NoNavInputs)) {
        if (scroll.target) ImGui::SetScrollY(*scroll.target);
        const float top = ImGui::GetScrollY();
        draw_grid(app, context, width, Rect{0, top, width, top + ImGui::GetWindowHeight()});
    }
    app.scroll_offset = ImGui::GetScrollY();
    ImGui::EndChild();
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(3);
}

void draw_grid(App& app, WindowContext& context, float width, Rect viewport) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const GridLayout& layout = app.grid_layout;
    const VisibleRows rows = visible_rows(layout, viewport.y0, viewport.y1);

    // While the open's resume point holds, it is the record: the view is on its way there.
    if (rows.first < layout.rows.size() && !app.resume_on_open && !app.pending_resume && !app.busy && app.final_order &&
        app.folder) {
        const std::size_t i = layout.rows[rows.first].first;
        if (i < app.photos.size()) {
            const Rect& rect = layout.rects[i];
            app.settings.resume =
                Resume{*app.folder, primary_file(app.photos[i], false), i, row_fraction(viewport.y0, rect.y0, rect.y1)};
        }
    }

    const double now = ImGui::GetTime();
    if (view_moved(viewport.y0, app.scroll_offset)) app.view_moved_at = now;
    const bool scrolling = in_scroll(app.view_moved_at, now);

    const Rect clip = current_clip();
    bool settled = true;
    for (std::size_t r = rows.first; r < rows.end; ++r) {
        for (std::size_t k = layout.rows[r].first; k < layout.rows[r].second && k < app.photos.size(); ++k) {
            settled = draw_cell(app, context, k, origin, clip, scrolling) && settled;
        }
    }
    // Until the reply to an Open arrives, the cells are still those of the folder before.
    if (settled && !app.open_listing_due) app.first_screen_settled = true;

    app.scrolling_down = scroll_direction(app.scrolling_down, viewport.y0, app.scroll_offset);
    const RowRange ahead = prefetch_rows(rows.first, rows.end, layout.rows.size(), app.scrolling_down);
    for (std::size_t r = ahead.first; r < ahead.end; ++r) {
        for (std::size_t k = layout.rows[r].first; k < layout.rows[r].second && k < app.photos.size(); ++k) {
            app.texture_manager.request_image(ImageKey(primary_file(app.photos[k], false), thumbnail_size),
                                              priority_prefetch);
        }
    }
    look_ahead(app, rows, now);

    // The content's extent, so that the scroll area knows how far it reaches.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, layout.total_height));
}

void resize_thumbnails_by_wheel(App& app, WindowContext&, std::vector<InputEvent>& raw) {
    const ImGuiIO& io = ImGui::GetIO();
    std::optional<ImVec2> pointer;
    if (ImGui::IsMousePosValid(&io.MousePos)) pointer = io.MousePos;
    std::erase_if(raw, [&](const InputEvent& event) {
        if (const auto* moved = std::get_if<PointerMoved>(&event)) {
            pointer = ImVec2(moved->x, moved->y);
        } else if (std::holds_alternative<PointerGone>(event)) {
            pointer.reset();
        } else if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
            if (!wheel->modifiers.ctrl || !pointer || !over_grid(app.grid_rect, pointer->x, pointer->y)) return false;
            app.settings.thumbnail_size =
                wheel_resized(app.settings.thumbnail_size, wheel_points(wheel->unit, wheel->dy));
            return true;
        }
        return false;
    });
}

}  // namespace tolvanex
