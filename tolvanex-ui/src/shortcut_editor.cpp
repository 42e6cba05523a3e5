#include "shortcut_editor.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "drawn_text.hpp"
#include "shortcut_capture.hpp"
#include "style.hpp"
#include "window/fonts.hpp"
#include "window/toolkit.hpp"

namespace tolvanex {

namespace {

constexpr const char* dialog_id = "shortcut-editor";
constexpr float content_width = 430.0f;
constexpr float shortcut_button_width = 140.0f;
constexpr float shortcut_button_height = 25.0f;

ImVec4 colour(Colour c) { return ImGui::ColorConvertU32ToFloat4(c.packed()); }

// Writes the settings after a change of the shortcuts; a failure puts `before` back and says so in
// the dialog. Without a settings file (no home folder) nothing is written, as the start-up said.
void save_shortcut_settings(App& app, ShortcutMap before) {
    if (!app.settings_path) return;
    if (auto failure = save_shortcuts_or_roll_back(app.settings, *app.settings_path, std::move(before))) {
        app.editor_message = std::move(failure);
    }
}

// A label wrapped at its column's edge, centred vertically on the row's buttons while it is shorter.
void row_label(std::string_view text) {
    const std::string label = drawn_text(text);
    const ImVec2 size = ImGui::CalcTextSize(label.data(), label.data() + label.size(), false,
                                            ImGui::GetContentRegionAvail().x);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (shortcut_button_height - size.y) / 2.0f));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::PopTextWrapPos();
}

void draw_shortcut_rows(App& app, bool& shortcuts_changed) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(10.0f, 3.5f));  // 20 between columns, 7 between rows
    if (ImGui::BeginTable("editable-shortcuts", 3)) {
        // The labels take what the buttons leave; the longest ones wrap.
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("shortcut", ImGuiTableColumnFlags_WidthFixed, shortcut_button_width);
        ImGui::TableSetupColumn("remove", ImGuiTableColumnFlags_WidthFixed);
        for (std::size_t index = 0; index < action_count; ++index) {
            ImGui::PushID(static_cast<int>(index));
            ImGui::TableNextRow();

            ImGui::TableNextColumn();
            row_label(actions[index].label);

            ImGui::TableNextColumn();
            const bool capturing_this = app.capturing == index;
            const std::string text =
                capturing_this ? std::string("Press keys…")
                               : drawn_text(shortcut_text(shortcut_for_action(app.settings.shortcuts, index)));
            if (capturing_this) {
                ImGui::PushStyleColor(ImGuiCol_Border, colour(palette::accent));
                ImGui::PushStyleColor(ImGuiCol_Button, colour(palette::widget));
            }
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 2.0f));
            const bool clicked =
                ImGui::Button((text + "###shortcut").c_str(), ImVec2(shortcut_button_width, shortcut_button_height));
            if (index == action_keep && app.diagnostic_state) {
                // The self-test starts its capture by clicking the keep row's shortcut.
                const ImVec2 min = ImGui::GetItemRectMin();
                const ImVec2 max = ImGui::GetItemRectMax();
                app.diagnostic_state->keep_shortcut_point = centre_of(Rect{min.x, min.y, max.x, max.y});
            }
            ImGui::PopStyleVar();
            if (capturing_this) ImGui::PopStyleColor(2);
            if (clicked) start_capture(app.capturing, app.editor_message, index);

            ImGui::TableNextColumn();
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 2.0f));
            if (ImGui::Button("×", ImVec2(0.0f, shortcut_button_height))) {
                remove_shortcut(app.settings.shortcuts, app.capturing, app.editor_message, index);
                shortcuts_changed = true;
            }
            ImGui::PopStyleVar();
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove this shortcut");
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// The scroll area's content: the shortcut rows, then the mouse.
void draw_mouse_help(App& app, bool& shortcuts_changed) {
    draw_shortcut_rows(app, shortcuts_changed);
    ImGui::Separator();
    ImGui::TextUnformatted("Mouse");
    ImGui::TextUnformatted(app.settings.inverted ? "Left: keep · Right: reject" : "Left: reject · Right: keep");
    ImGui::TextDisabled("Middle / Ctrl+click: reject through this photo");
    ImGui::TextDisabled("Drag at 100%%: pan · Wheel over size: resize thumbnails");
    // Saved with the next write of the settings (a shortcut change, or the exit).
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 2.0f));  // a box of the text's height
    ImGui::Checkbox("Swap left and right clicks", &app.settings.inverted);
    ImGui::PopStyleVar();
}

void draw_shortcut_editor(App& app, float window_height, bool& shortcuts_changed) {
    // The heading at the left and "Done" at the right end, centred on one line.
    const ImVec2 start = ImGui::GetCursorPos();
    const float done_height = ImGui::GetFrameHeight();
    push_font(font_for(FontFamily::proportional, heading_points));
    ImGui::SetCursorPosY(start.y + std::max(0.0f, (done_height - ImGui::GetTextLineHeight()) / 2.0f));
    ImGui::TextUnformatted("Shortcuts");
    ImGui::PopFont();
    const float done_width = ImGui::CalcTextSize("Done").x + ImGui::GetStyle().FramePadding.x * 2.0f;
    ImGui::SetCursorPos(ImVec2(start.x + content_width - done_width, start.y));
    if (ImGui::Button("Done")) app.editor_open = false;

    ImGui::TextDisabled("Click a shortcut, then press your new combination.");
    if (app.capturing < action_count) {
        const auto label = actions[app.capturing].label;
        ImGui::TextColored(colour(palette::accent), "%.*s: press keys · Esc cancels", static_cast<int>(label.size()),
                           label.data());
    }
    if (app.editor_message) {
        ImGui::PushStyleColor(ImGuiCol_Text, colour(palette::reject));
        ImGui::TextUnformatted(drawn_text(*app.editor_message).c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Separator();

    // As tall as its content, at most max(H - 220, 120) points; the content's height is the one
    // measured in the previous frame.
    const float max_height = std::max(window_height - 220.0f, 120.0f);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID content_height_id = ImGui::GetID("scroll-content-height");
    const float content_height = storage->GetFloat(content_height_id, max_height);
    ImGui::BeginChild("scroll", ImVec2(content_width, std::min(content_height, max_height)));
    draw_mouse_help(app, shortcuts_changed);
    const float measured = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    ImGui::EndChild();
    storage->SetFloat(content_height_id, measured);
    ImGui::Separator();

    if (ImGui::Button("Restore default shortcuts")) {
        restore_default_shortcuts(app.settings.shortcuts, app.capturing, app.editor_message);
        shortcuts_changed = true;
    }
}

}  // namespace

void shortcut_editor_step(App& app, WindowContext& context) {
    if (!app.editor_open) return;
    ShortcutMap before_capture = app.settings.shortcuts;
    const std::uint8_t capture_at_start = app.capturing;

    bool save_due = false;
    if (capture_at_start != not_capturing) {
        save_due = capture_shortcut(app.settings.shortcuts, app.capturing, app.editor_message, context.events()) ==
                   CaptureResult::stored;
        // No key of a capture frame reaches the dialog's buttons or anything after them.
        std::erase_if(context.events(),
                      [](const InputEvent& event) { return std::holds_alternative<KeyEvent>(event); });
    }
    if (save_due) save_shortcut_settings(app, std::move(before_capture));

    ShortcutMap before_dialog = app.settings.shortcuts;
    bool shortcuts_changed = false;
    const float window_height = ImGui::GetMainViewport()->WorkSize.y;

    if (!ImGui::IsPopupOpen(dialog_id)) ImGui::OpenPopup(dialog_id);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings;
    const bool shown = ImGui::BeginPopupModal(dialog_id, nullptr, flags);
    if (shown) {
        // The status line lifts itself above the panel every frame; the dialog and its backdrop
        // stay above it.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        draw_shortcut_editor(app, window_height, shortcuts_changed);
    }

    if (shortcuts_changed) save_shortcut_settings(app, std::move(before_dialog));
    close_on_escape(app.editor_open, app.capturing, app.editor_message, capture_at_start, context.events());

    if (shown) {
        if (!app.editor_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

}  // namespace tolvanex
