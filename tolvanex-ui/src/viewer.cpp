#include "viewer.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "clicks.hpp"
#include "common/paths.hpp"
#include "drawn_text.hpp"
#include "engine/catalog.hpp"
#include "grid_rules.hpp"
#include "icons.hpp"
#include "paint_image.hpp"
#include "shortcuts.hpp"
#include "style.hpp"
#include "viewer_geometry.hpp"
#include "viewer_pictures.hpp"
#include "window/fonts.hpp"
#include "window/toolkit.hpp"

namespace tolvanex {

namespace {

constexpr std::string_view loading_text = "Loading full resolution\u2026";

void centred_text(ImDrawList& painter, const Rect& view, std::string_view message) {
    const std::string text = drawn_text(message);
    constexpr float points = 16.0f;
    ImFont* font = font_for(FontFamily::proportional, points);
    const ImVec2 size = font->CalcTextSizeA(points, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    const ImVec2 at((view.x0 + view.x1 - size.x) / 2.0f, (view.y0 + view.y1 - size.y) / 2.0f);
    painter.AddText(font, points, at, palette::weak_text.packed(), text.data(), text.data() + text.size());
}

bool dragging_any(const ImGuiIO& io) {
    for (int button = 0; button < 3; ++button) {
        if (io.MouseDown[button] && ImGui::IsMouseDragging(button)) return true;
    }
    return false;
}

// An icon button over the photo whose click waits in line for `action`. Its identity is the
// photo's and the button's, so that a press held while the photo changes does not carry over to
// the next photo's button.
void viewer_button(App& app, ImDrawList& painter, const Rect& rect, const char* id_text, PhotoId photo_id, Icon icon,
                   const std::string& tooltip, std::size_t action, std::optional<PhotoId> for_photo) {
    ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(photo_id)));
    ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
    ImGui::InvisibleButton(id_text, ImVec2(rect.width(), rect.height()));
    ButtonClick click;
    click.action = action;
    click.photo = for_photo;
    click.in_view = true;
    note_press_on_button(app, click);
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    painter.AddRectFilled(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), IM_COL32(0, 0, 0, 220), 7.0f);
    paint_icon(painter, rect, icon, (hovered ? palette::accent : palette::text).packed());
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", drawn_text(tooltip).c_str());
    }
}

}  // namespace

void draw_viewer(App& app, WindowContext& context) {
    if (app.selected >= app.photos.size()) return;
    const PhotoGroup photo = app.photos[app.selected];
    const std::uint8_t rotation = app.selected < app.rotations.size() ? app.rotations[app.selected] : 0;
    ImGuiIO& io = ImGui::GetIO();

    // The whole remaining panel senses clicks with every button and drags; the buttons drawn
    // later over it take the pointer first.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f));
    overlapped_invisible_button(
        "viewer-image", size,
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
    note_press_on_photo(app, photo.id, true);
    const bool area_active = ImGui::IsItemActive();
    const Rect view{origin.x, origin.y, origin.x + size.x, origin.y + size.y};
    ImDrawList& painter = *ImGui::GetWindowDrawList();

    const Vec2 view_size{view.width(), view.height()};
    const ViewerScene scene{app.photos, app.rotations, app.selected, app.native_zoom, app.stepping_forward,
                            view_size, context.pixels_per_point(), app.pan};
    const ViewerPictures pictures = load_viewer_pictures(app.texture_manager, scene);

    painter.PushClipRect(ImVec2(view.x0, view.y0), ImVec2(view.x1, view.y1), true);
    if (pictures.layers.empty()) {
        centred_text(painter, view, pictures.error ? std::string_view(*pictures.error) : loading_text);
        app.pan = {};  // nothing to pan; back to fit, the photo is centred
    } else {
        const Vec2 display = viewer_display_size(pictures.full, rotation, view_size, app.native_zoom, context.pixels_per_point());
        if (app.native_zoom && area_active && dragging_any(io)) {
            app.pan.x += io.MouseDelta.x;
            app.pan.y += io.MouseDelta.y;
        }
        app.pan = clamp_pan(app.pan, display, view_size);
        const Rect placed = viewer_image_rect(view, display, app.pan);
        for (const ViewerLayer& layer : pictures.layers) {
            const Rect rect = image_part_rect(placed, pictures.full, layer.part, rotation);
            if (layer.rows) {
                paint_image_rows(painter, rect, *std::get<TextureHandle>(layer.image), rotation, *layer.rows);
            } else {
                paint_image(painter, rect, layer.image, rotation, context);
            }
        }
    }
    painter.PopClipRect();

    // Over a picture: why the 100 % view is not the full image, or why an animated file shows a
    // still (the centred text says why when nothing is drawn).
    if (!pictures.layers.empty()) {
        const std::optional<std::string_view> soft =
            pictures.note ? std::optional<std::string_view>(*pictures.note) : std::nullopt;
        if (const auto note = viewer_note(pictures.file, soft, app.texture_manager.animation_error(pictures.layers.back().key))) {
            constexpr float points = 14.0f;
            const std::string text = drawn_text(*note);
            painter.AddText(font_for(FontFamily::proportional, points), points, ImVec2(view.x0 + 12.0f, view.y0 + 12.0f),
                            palette::amber.packed(), text.data(), text.data() + text.size());
        }
    }

    // The view's bottom corners, as a grid cell's buttons sit.
    const CellButtons buttons = cell_buttons(view);
    // The self-test's target for its click on the collapse button.
    if (app.diagnostic_state) app.diagnostic_state->collapse_point = centre_of(buttons.expand);
    viewer_button(app, painter, buttons.expand, "collapse", photo.id, Icon::collapse,
                  action_label(app.settings.shortcuts, action_collapse), action_collapse, std::nullopt);
    if (buttons.rotate) {
        viewer_button(app, painter, *buttons.rotate, "rotate", photo.id, Icon::rotate,
                      action_label(app.settings.shortcuts, action_rotate_right) + " \u00b7 Shift+click: rotate left",
                      action_rotate_right, photo.id);
    }

    load_viewer_neighbours(app.texture_manager, scene, pictures.sharp);
}

}  // namespace tolvanex
