#include "button_presses.hpp"

#include <imgui.h>

namespace tolvanex {

void note_button_presses(App& app) {
    const ImGuiIO& io = ImGui::GetIO();
    for (int button = 0; button < static_cast<int>(app.presses.size()); ++button) {
        if (!ImGui::IsMouseClicked(button)) continue;
        app.presses[static_cast<std::size_t>(button)] =
            ButtonPress{Modifiers{io.KeyCtrl, io.KeyShift, io.KeyAlt, io.KeySuper}, io.MouseDoubleClicked[button]};
    }
}

const ButtonPress& press_of(const App& app, MouseButton button) {
    return app.presses[static_cast<std::size_t>(button)];
}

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

}  // namespace tolvanex
