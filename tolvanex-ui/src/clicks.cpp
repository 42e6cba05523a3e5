#include "clicks.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "grid_rules.hpp"
#include "press_line.hpp"
#include "shortcuts.hpp"

namespace tolvanex {

namespace {

// Whether `second` is one more press of the multi-click `first` belongs to: within the
// double-click time and distance of it, measured between the presses themselves, on the screen
// where both say where (a window that goes full screen moves under the pointer). A press with
// other Ctrl or Shift is a click of its own, and so is the first press after a key press. After a
// click of the multi-click switched the view the place in the window is another one (the window
// went in or out of full screen), so without screen places only the time counts.
bool completes_double_click(const ButtonPress& first, const ButtonPress& second, const ImGuiIO& io) {
    if (!first.at || !second.at || first.ended) return false;
    if (first.modifiers.ctrl != second.modifiers.ctrl || first.modifiers.shift != second.modifiers.shift) return false;
    // By the X server's own clock where both presses carry it: a mapping to the local clock
    // learned afresh between them can shrink their distance.
    const Clock::duration apart = first.server_ms && second.server_ms
                                      ? Clock::duration(std::chrono::milliseconds(*second.server_ms - *first.server_ms))
                                      : *second.at - *first.at;
    if (apart < Clock::duration::zero() || std::chrono::duration<float>(apart).count() >= io.MouseDoubleClickTime) {
        return false;
    }
    const bool on_screen = first.on_screen && second.on_screen;
    if (first.switched_view && !on_screen) return true;
    const Vec2 from = on_screen ? *first.on_screen : first.place;
    const Vec2 to = on_screen ? *second.on_screen : second.place;
    const float dx = to.x - from.x;
    const float dy = to.y - from.y;
    return dx * dx + dy * dy < io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist;
}

void note_press(App& app, int button, const ButtonEvent* event) {
    const ImGuiIO& io = ImGui::GetIO();
    ButtonPress press;
    press.modifiers = Modifiers{io.KeyCtrl, io.KeyShift, io.KeyAlt, io.KeySuper};
    if (event != nullptr) {
        press.at = event->at;
        press.server_ms = event->server_ms;
        press.place = Vec2{event->x, event->y};
        if (event->on_screen) press.on_screen = Vec2{event->on_screen->x, event->on_screen->y};
    }
    ButtonPress& last = app.presses[static_cast<std::size_t>(button)];
    press.double_click = completes_double_click(last, press, io);
    press.switched_view = press.double_click && last.switched_view;
    last = press;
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

// Whether the frame the person saw when the button went down drew it disabled: the last frame
// whose drawing had ended by the press (the oldest kept for an older press, the last one for a
// press without its time; this one before the first).
bool drawn_disabled_when_pressed(const App& app, const ButtonPress& press, ImGuiID id, bool disabled_now) {
    if (app.shown_frames.empty()) return disabled_now;
    const ShownFrame* seen = &app.shown_frames.back();
    if (press.at) {
        seen = &app.shown_frames.front();
        for (const ShownFrame& frame : app.shown_frames) {
            if (frame.at <= *press.at) seen = &frame;
        }
    }
    return std::ranges::find(seen->disabled, id) != seen->disabled.end();
}

bool switches_view(std::size_t action) { return action == action_expand || action == action_collapse; }

// The click of the press whose button was let go this frame, if it makes one in this view: not
// dragged away, not cancelled (the pointer taken away, as focus lost while holding does), not
// while the editor is open. Each press makes one at most.
std::optional<WaitingPress> click_of(App& app, ButtonPress& press, MouseButton button, bool in_viewer) {
    const std::optional<ButtonClick> on_button = std::exchange(press.on_button, std::nullopt);
    const std::optional<PhotoId> photo = std::exchange(press.photo, std::nullopt);
    if (app.editor_open || !ImGui::IsMousePosValid() || ImGui::IsMouseDragPastThreshold(toolkit_button(button))) {
        return std::nullopt;
    }
    // A button means the same in either view: a press held while a waiting Enter or Escape
    // switched the view still makes its click.
    if (on_button) {
        ButtonClick click = *on_button;
        click.made_in_viewer = in_viewer;
        if (!switches_view(click.action)) return click;
        if (press.double_click) return std::nullopt;
        press.switched_view = true;
        return click;
    }
    if (!photo || press.in_viewer != in_viewer || press.double_click || (in_viewer && app.native_zoom)) {
        return std::nullopt;
    }
    const ClickDecision decision = click_decision(button, press.modifiers.ctrl, app.settings.inverted);
    return PhotoClick{*photo, decision.reject, decision.through, !in_viewer, in_viewer};
}

}  // namespace

bool note_button_presses(App& app, WindowContext& context) {
    bool pressed = false;
    for (int button = 0; button < static_cast<int>(app.presses.size()); ++button) {
        pressed = pressed || ImGui::IsMouseClicked(button);
    }
    if (app.presses_frame == ImGui::GetFrameCount()) return pressed;
    app.presses_frame = ImGui::GetFrameCount();
    // In the order made: a key press between two presses of this frame ends the first's multi-click.
    std::array<bool, 3> noted{};
    for (const InputEvent& event : context.events()) {
        if (const auto* key = std::get_if<KeyEvent>(&event); key != nullptr && key->pressed && !key->repeat) {
            for (ButtonPress& last : app.presses) last.ended = true;
        } else if (const auto* press = std::get_if<ButtonEvent>(&event); press != nullptr && press->pressed) {
            const auto button = static_cast<std::size_t>(press->button);
            if (button >= noted.size() || noted[button] || !ImGui::IsMouseClicked(static_cast<int>(button))) continue;
            note_press(app, static_cast<int>(button), press);
            noted[button] = true;
        }
    }
    // A press the toolkit was given without its window event.
    for (std::size_t button = 0; button < noted.size(); ++button) {
        if (!noted[button] && ImGui::IsMouseClicked(static_cast<int>(button))) {
            note_press(app, static_cast<int>(button), nullptr);
        }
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

void note_press_on_button(App& app, ButtonClick click, bool drawn_enabled) {
    const ImGuiID id = ImGui::GetItemID();
    if (!drawn_enabled) app.drawing.disabled.push_back(id);
    if (!ImGui::IsItemActivated() || GImGui->ActiveIdMouseButton != ImGuiMouseButton_Left) return;
    ButtonPress& press = app.presses[static_cast<std::size_t>(MouseButton::primary)];
    if (drawn_disabled_when_pressed(app, press, id, !drawn_enabled)) return;
    if (click.action == action_rotate_right && press.modifiers.shift) click.action = action_rotate_left;
    press.on_button = click;
}

void decide_click(App& app, WindowContext& context) {
    const std::optional<MouseButton> button = released_button();
    if (!button) return;
    std::optional<WaitingPress> click =
        click_of(app, app.presses[static_cast<std::size_t>(*button)], *button, app.viewer_open);
    if (!click) return;
    wait_in_line(app, std::move(*click));
    perform_waiting(app, context);
}

void note_frame_shown(App& app, Instant drawn_at) {
    app.drawing.at = drawn_at;
    app.shown_frames.push_back(std::exchange(app.drawing, ShownFrame{}));
    if (app.shown_frames.size() > shown_frames_kept) app.shown_frames.pop_front();
}

}  // namespace tolvanex
