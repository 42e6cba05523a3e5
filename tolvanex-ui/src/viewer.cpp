#include "viewer.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "actions.hpp"
#include "button_presses.hpp"
#include "common/paths.hpp"
#include "drawn_text.hpp"
#include "engine/catalog.hpp"
#include "engine_link.hpp"
#include "grid_rules.hpp"
#include "icons.hpp"
#include "paint_image.hpp"
#include "shortcuts.hpp"
#include "style.hpp"
#include "viewer_geometry.hpp"
#include "window/fonts.hpp"

namespace tolvanex {

namespace {

constexpr std::string_view loading_text = "Loading full resolution\u2026";

Vec2 pixel_size(const ImageRef& image) {
    const DisplaySize size = image_size(image);
    return {size.width, size.height};
}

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

// The button whose release made the area's click (the area senses the first three).
// An icon button over the photo. Its identity is the photo's and the button's, so that a press
// held while the photo changes does not carry over to the next photo's button.
bool viewer_button(ImDrawList& painter, const Rect& rect, const char* id_text, PhotoId photo_id, Icon icon,
                   const std::string& tooltip) {
    ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(photo_id)));
    ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
    const bool clicked = ImGui::InvisibleButton(id_text, ImVec2(rect.width(), rect.height()));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    painter.AddRectFilled(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), IM_COL32(0, 0, 0, 220), 7.0f);
    paint_icon(painter, rect, icon, (hovered ? palette::accent : palette::text).packed());
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", drawn_text(tooltip).c_str());
    }
    return clicked;
}

}  // namespace

void draw_viewer(App& app, WindowContext& context) {
    note_button_presses(app, context);
    if (app.selected >= app.photos.size()) return;
    const PhotoGroup photo = app.photos[app.selected];
    const std::uint8_t rotation = app.selected < app.rotations.size() ? app.rotations[app.selected] : 0;
    ImGuiIO& io = ImGui::GetIO();

    // The whole remaining panel senses clicks with every button and drags; the buttons drawn
    // later over it take the pointer first.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f));
    ImGui::InvisibleButton(
        "viewer-image", size,
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle |
            ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    note_press_on_photo(app, photo.id, true);
    const bool area_active = ImGui::IsItemActive();
    const Rect view{origin.x, origin.y, origin.x + size.x, origin.y + size.y};
    ImDrawList& painter = *ImGui::GetWindowDrawList();

    const ViewerFile file = choose_viewer_file(photo, app.native_zoom, [&](const std::filesystem::path& path) {
        return app.texture_manager.native_error(path).has_value();
    });
    // Fitted, the photo is decoded for the screen; at 100 % its full image is loaded, with the
    // screen image standing in meanwhile.
    const Vec2 view_size{view.width(), view.height()};
    const auto screen_side = [&](const PhotoGroup& group, std::uint8_t turns) {
        return screen_request_side(group.aspect, turns, view_size, context.pixels_per_point());
    };
    const std::uint32_t screen = screen_side(photo, rotation);
    // The screen image is the one fit mode decoded: of a raw file's JPEG, where it has one.
    const ImageKey fitted = screen_key(primary_file(photo, false), screen);
    // At 100 % until the full image is in: the part on screen first, over the stand-in drawn at
    // the full image's geometry, so that only the sharpness changes.
    std::optional<ImageRef> centre;
    std::optional<ImagePlacement> whole;
    const bool full_in = app.native_zoom && app.texture_manager.lookup_image(ImageKey(file.path, native_size));
    if (app.native_zoom && !full_in) {
        const ImageKey centre_key(file.path, centre_request_side(view_size, context.pixels_per_point()),
                                  ImageUse::centre);
        centre = app.texture_manager.request_centre_image(file.path, centre_key.size());
        whole = app.texture_manager.placement(centre_key);
        if (!whole && paths_equal(fitted.path(), file.path)) whole = app.texture_manager.placement(fitted);
    }
    const std::optional<ImageRef> image = app.native_zoom
                                              ? app.texture_manager.request_native_image(file.path, fitted)
                                              : app.texture_manager.request_screen_image(file.path, screen);

    painter.PushClipRect(ImVec2(view.x0, view.y0), ImVec2(view.x1, view.y1), true);
    if (!image && !centre) {
        const auto& errors = app.texture_manager.errors();
        const auto error = errors.find(app.native_zoom ? ImageKey(file.path, native_size) : screen_key(file.path, screen));
        centred_text(painter, view, error != errors.end() ? std::string_view(error->second) : loading_text);
        app.pan = {};  // nothing to pan; back to fit, the photo is centred
    } else {
        const Vec2 full = whole ? Vec2{static_cast<float>(whole->full_width), static_cast<float>(whole->full_height)}
                                : pixel_size(image ? *image : *centre);
        const Vec2 display = viewer_display_size(full, rotation, view_size, app.native_zoom, context.pixels_per_point());
        if (app.native_zoom && area_active && dragging_any(io)) {
            app.pan.x += io.MouseDelta.x;
            app.pan.y += io.MouseDelta.y;
        }
        app.pan = clamp_pan(app.pan, display, view_size);
        const Rect placed = viewer_image_rect(view, display, app.pan);
        if (image) paint_image(painter, placed, *image, rotation, context);
        if (centre && whole) {
            const DisplaySize part = image_size(*centre);
            const Rect pixels{static_cast<float>(whole->left), static_cast<float>(whole->top),
                              static_cast<float>(whole->left) + part.width, static_cast<float>(whole->top) + part.height};
            paint_image(painter, image_part_rect(placed, full, pixels, rotation), *centre, rotation, context);
        }
    }
    painter.PopClipRect();

    // Over a picture, at 100 % the full image's error (the centred text says it otherwise); and
    // why an animated file shows a still.
    const bool pictured = image || centre;
    const std::optional<std::string_view> full_error =
        app.native_zoom && pictured ? app.texture_manager.native_error(file.path) : std::nullopt;
    const ImageKey shown = app.native_zoom && full_in ? ImageKey(file.path, native_size) : fitted;
    if (const auto note = viewer_note(file, full_error, app.texture_manager.animation_error(shown))) {
        constexpr float points = 14.0f;
        const std::string text = drawn_text(*note);
        painter.AddText(font_for(FontFamily::proportional, points), points, ImVec2(view.x0 + 12.0f, view.y0 + 12.0f),
                        palette::amber.packed(), text.data(), text.data() + text.size());
    }

    // The view's bottom corners, as a grid cell's buttons sit.
    const CellButtons buttons = cell_buttons(view);
    // The self-test's target for its click on the collapse button.
    if (app.diagnostic_state) app.diagnostic_state->collapse_point = centre_of(buttons.expand);
    if (viewer_button(painter, buttons.expand, "collapse", photo.id, Icon::collapse,
                      action_label(app.settings.shortcuts, action_collapse))) {
        perform(app, action_collapse, context);
        view_switched_by_click(app);
        return;
    }
    if (buttons.rotate) {
        const std::string tooltip =
            action_label(app.settings.shortcuts, action_rotate_right) + " \u00b7 Shift+click: rotate left";
        if (viewer_button(painter, *buttons.rotate, "rotate", photo.id, Icon::rotate, tooltip) && !app.editor_open) {
            send_engine_command(app, RotateCommand{!press_of(app, MouseButton::primary).modifiers.shift, photo.id});
            return;
        }
    }

    // A pan or a drag is never a decision, and at 100 % every press belongs to panning. The
    // photo is the one shown when the button went down.
    if (!app.native_zoom) decide_photo_click(app, context, true);

    for (const std::size_t index : neighbour_indices(app.selected, app.photos.size(), app.stepping_forward)) {
        const PhotoGroup& neighbour = app.photos[index];
        const std::filesystem::path& path = primary_file(neighbour, app.native_zoom);
        if (app.native_zoom) {
            // Loaded ahead once the shown photo's full image is in: until then the cores are its
            // own. A neighbour's loaded full image is kept meanwhile.
            const ImageKey ahead(path, native_size);
            if (full_in) {
                app.texture_manager.request_native_image(path);
            } else if (app.texture_manager.lookup_image(ahead)) {
                app.texture_manager.mark_wanted(ahead);
            }
        } else {
            const std::uint8_t turns = index < app.rotations.size() ? app.rotations[index] : 0;
            app.texture_manager.request_screen_image(path, screen_side(neighbour, turns));
        }
    }
}

}  // namespace tolvanex
