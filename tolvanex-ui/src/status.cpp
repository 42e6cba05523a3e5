#include "status.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "drawn_text.hpp"
#include "folder_picker.hpp"
#include "mouse_glyph.hpp"
#include "shortcuts.hpp"
#include "window/fonts.hpp"
#include "window/toolkit.hpp"

namespace tolvanex {

namespace {

// Starts the next item so that one `width` points wide is centred in the column.
void centre_next(float column_left, float column_width, float width) {
    ImGui::SetCursorPosX(column_left + std::max((column_width - width) / 2, 0.0f));
}

void centred_label(float left, float column, std::string_view label, Colour colour) {
    const std::string text = drawn_text(label);
    centre_next(left, column, ImGui::CalcTextSize(text.c_str()).x);
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

// Vertical space of `points` between the items around it, their spacing included.
void space(float points) { ImGui::Dummy(ImVec2(0.0f, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

}  // namespace

void draw_empty_state(App& app, WindowContext&) {
    const float left = ImGui::GetCursorPosX();
    const float column = ImGui::GetContentRegionAvail().x;

    push_font(font_for(FontFamily::proportional, heading_points));
    centred_label(left, column, "Open a photo folder", palette::text);
    ImGui::PopFont();
    space(12);
    centred_label(left, column, "Drop a folder of photos here, or open one to start sorting.", palette::text);
    space(20);

    const char* open = "Open folder";
    centre_next(left, column, ImGui::CalcTextSize(open).x + ImGui::GetStyle().FramePadding.x * 2);
    if (ImGui::Button(open)) start_folder_picker(app);
    space(28);

    // The same illustration as the top bar's, twice as large; it only answers hovering.
    centre_next(left, column, 48);
    ImGui::Dummy(ImVec2(48, 64));
    const ImVec2 min = ImGui::GetItemRectMin();
    const float cx = min.x + 24, cy = min.y + 32;
    paint_mouse_glyph(*ImGui::GetWindowDrawList(), Rect{cx - 20.869566f, cy - 32, cx + 20.869566f, cy + 32},
                      app.settings.inverted);
    space(8);

    centred_label(left, column, app.settings.inverted ? "Left click: keep" : "Left click: reject", palette::text);
    centred_label(left, column, app.settings.inverted ? "Right click: reject" : "Right click: keep", palette::text);
    centred_label(left, column, action_label(app.settings.shortcuts, action_undo), palette::text);
    space(20);
    centred_label(left, column, "Nothing is deleted. Keep and reject move photos into separate folders.",
                  palette::weak_text);
}

void draw_status_overlay(App& app, WindowContext&, std::string_view message, Colour colour) {
    const std::string text = drawn_text(message);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y - 16),
                            ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::window.packed());
    ImGui::PushStyleColor(ImGuiCol_Border, colour.packed());
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                       ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
    const bool open = ImGui::Begin("status-overlay", nullptr, flags);
    ImGui::PopStyleColor();  // the frame's outline is drawn; the button keeps its own
    if (open) {
        // Above the panel even after the panel was clicked.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        const float max_width = std::max(viewport->Size.x - 64, 160.0f);
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        // The button follows the text on its line when both fit, else on a line of its own.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float text_width = ImGui::CalcTextSize(begin, end, false, max_width).x;
        const float button_width = ImGui::CalcTextSize("Dismiss").x + style.FramePadding.x * 2;
        // An error shown replaces the notice about the settings for good.
        if (app.status_message) app.settings_notice.reset();
        // The red lines can be dismissed; the blue notice of the mouse swap goes by itself.
        const bool dismiss = app.status_message || app.press_notice ||
                             (app.settings_notice && message == *app.settings_notice);
        const bool one_line = dismiss && text_width + style.ItemSpacing.x + button_width <= max_width;
        if (one_line) ImGui::AlignTextToFramePadding();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + max_width);
        ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
        ImGui::TextUnformatted(begin, end);
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        if (one_line) ImGui::SameLine();
        if (dismiss && ImGui::Button("Dismiss")) {
            app.status_message.reset();
            app.press_notice.reset();
            app.settings_notice.reset();
        }
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

void explain_still(App& app, const ImageKey& key, bool renew) {
    const auto why = app.texture_manager.animation_error(key);
    if (!why) return;
    const bool first = app.stills_explained.insert(key.path()).second;
    if (!first && !renew) return;
    app.notice = Notice{format_text("{} is shown as a still: {}", path_text(key.path().filename()), *why), Clock::now()};
}

}  // namespace tolvanex
