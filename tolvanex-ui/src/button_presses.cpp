#include "button_presses.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <utility>
#include <variant>

namespace tolvanex {

namespace {

// The press of this frame's window events for `button`, if it has one.
const ButtonEvent* press_event(const std::vector<InputEvent>& events, int button) {
    for (const InputEvent& event : events) {
        const auto* pressed = std::get_if<ButtonEvent>(&event);
        if (pressed != nullptr && pressed->pressed && static_cast<int>(pressed->button) == button) return pressed;
    }
    return nullptr;
}

// The toolkit's double-click time and distance, measured between the presses themselves. A press
// with other Ctrl or Shift is a click of its own, and a press after a double click starts anew.
// After a click that switched the view the place under the pointer is another one (the window
// went in or out of full screen), so only the time counts.
bool completes_double_click(const ButtonPress& first, const ButtonPress& second, const ImGuiIO& io) {
    if (!first.at || !second.at || first.double_click) return false;
    if (first.modifiers.ctrl != second.modifiers.ctrl || first.modifiers.shift != second.modifiers.shift) return false;
    const std::chrono::duration<float> apart = *second.at - *first.at;
    if (apart.count() < 0.0f || apart.count() >= io.MouseDoubleClickTime) return false;
    if (first.switched_view) return true;
    const float dx = second.place.x - first.place.x;
    const float dy = second.place.y - first.place.y;
    return dx * dx + dy * dy < io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist;
}

// The first of the three buttons let go this frame, if any.
std::optional<MouseButton> released_button() {
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) return MouseButton::primary;
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right)) return MouseButton::secondary;
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Middle)) return MouseButton::middle;
    return std::nullopt;
}

ImGuiMouseButton toolkit_button(MouseButton button) {
    switch (button) {
    case MouseButton::primary: return ImGuiMouseButton_Left;
    case MouseButton::secondary: return ImGuiMouseButton_Right;
    case MouseButton::middle: return ImGuiMouseButton_Middle;
    }
    return ImGuiMouseButton_Left;
}

}  // namespace

bool note_button_presses(App& app, WindowContext& context) {
    bool pressed = false;
    for (int button = 0; button < static_cast<int>(app.presses.size()); ++button) {
        pressed = pressed || ImGui::IsMouseClicked(button);
    }
    if (app.presses_frame == ImGui::GetFrameCount()) return pressed;
    app.presses_frame = ImGui::GetFrameCount();
    const ImGuiIO& io = ImGui::GetIO();
    for (int button = 0; button < static_cast<int>(app.presses.size()); ++button) {
        if (!ImGui::IsMouseClicked(button)) continue;
        ButtonPress press;
        press.modifiers = Modifiers{io.KeyCtrl, io.KeyShift, io.KeyAlt, io.KeySuper};
        if (const ButtonEvent* event = press_event(context.events(), button)) {
            press.at = event->at;
            press.place = Vec2{event->x, event->y};
        }
        ButtonPress& last = app.presses[static_cast<std::size_t>(button)];
        press.double_click = completes_double_click(last, press, io);
        last = press;
    }
    return pressed;
}

void note_press_on_photo(App& app, PhotoId photo, bool in_viewer) {
    if (!ImGui::IsItemActivated()) return;
    const int button = GImGui->ActiveIdMouseButton;
    if (button < 0 || button >= static_cast<int>(app.presses.size())) return;
    ButtonPress& press = app.presses[static_cast<std::size_t>(button)];
    press.photo = photo;
    press.in_viewer = in_viewer;
}

std::optional<PhotoPress> released_photo_press(App& app, bool in_viewer) {
    const std::optional<MouseButton> button = released_button();
    if (!button) return std::nullopt;
    ButtonPress& press = app.presses[static_cast<std::size_t>(*button)];
    const std::optional<PhotoId> photo = std::exchange(press.photo, std::nullopt);
    if (!photo || press.in_viewer != in_viewer || press.double_click) return std::nullopt;
    if (!ImGui::IsMousePosValid() || ImGui::IsMouseDragPastThreshold(toolkit_button(*button))) return std::nullopt;
    return PhotoPress{*button, *photo, press.modifiers};
}

void view_switched_by_click(App& app) {
    app.presses[static_cast<std::size_t>(MouseButton::primary)].switched_view = true;
    std::erase_if(app.waiting_presses, [](const WaitingPress& waiting) { return std::holds_alternative<std::size_t>(waiting); });
}

const ButtonPress& press_of(const App& app, MouseButton button) {
    return app.presses[static_cast<std::size_t>(button)];
}

}  // namespace tolvanex
