#include "clicks.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "actions.hpp"
#include "common/text_format.hpp"
#include "engine_link.hpp"
#include "grid_rules.hpp"
#include "shortcuts.hpp"

namespace tolvanex {

namespace {

constexpr std::string_view photo_gone_notice = "Click not performed: its photo is no longer listed";

// Whether `second` is one more press of the multi-click `first` belongs to: within the
// double-click time and distance of it, measured between the presses themselves. A press with
// other Ctrl or Shift is a click of its own, and so is the first press after a key press. After a
// click that switched the view the place under the pointer is another one (the window went in or
// out of full screen), so only the time counts.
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
    if (first.switched_view) return true;
    const float dx = second.place.x - first.place.x;
    const float dy = second.place.y - first.place.y;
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
    }
    ButtonPress& last = app.presses[static_cast<std::size_t>(button)];
    press.double_click = completes_double_click(last, press, io);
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
        if (!switches_view(on_button->action)) return *on_button;
        if (press.double_click) return std::nullopt;
        press.switched_view = true;
        return *on_button;
    }
    if (!photo || press.in_viewer != in_viewer || press.double_click || (in_viewer && app.native_zoom)) {
        return std::nullopt;
    }
    const ClickDecision decision = click_decision(button, press.modifiers.ctrl, app.settings.inverted);
    return PhotoClick{*photo, decision.reject, decision.through, !in_viewer};
}

// The index of the photo with this id, wherever the replies since the press have moved it; none,
// and the status line says so, when it has left the listing.
std::optional<std::size_t> listed_index(App& app, PhotoId photo) {
    const auto found = std::ranges::find(app.photos, photo, &PhotoGroup::id);
    if (found == app.photos.end()) {
        app.press_notice = std::string(photo_gone_notice);
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - app.photos.begin());
}

void perform_photo_click(App& app, const PhotoClick& click) {
    const std::optional<std::size_t> index = listed_index(app, click.photo);
    if (!index) return;
    if (click.selects) app.selected = *index;
    const std::span<const PhotoGroup> photos(app.photos);
    send_decision(app, collect_photo_ids(click.through ? photos.first(*index + 1) : photos.subspan(*index, 1)),
                  click.reject);
}

// A photo's button acts on its photo, a rotation turns it by its id; the others are their action.
void perform_button_click(App& app, const ButtonClick& click, WindowContext& context) {
    if (click.photo) {
        const std::optional<std::size_t> index = listed_index(app, *click.photo);
        if (!index) return;
        if (click.selects) app.selected = *index;
        if (click.action == action_rotate_right || click.action == action_rotate_left) {
            send_engine_command(app, RotateCommand{click.action == action_rotate_right, *click.photo});
            return;
        }
    }
    perform(app, click.action, context);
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

void note_press_on_button(App& app, std::size_t action, std::optional<PhotoId> photo, bool in_viewer) {
    if (!ImGui::IsItemActivated() || GImGui->ActiveIdMouseButton != ImGuiMouseButton_Left) return;
    ButtonPress& press = app.presses[static_cast<std::size_t>(MouseButton::primary)];
    if (action == action_rotate_right && press.modifiers.shift) action = action_rotate_left;
    press.on_button = ButtonClick{action, photo, photo.has_value() && !in_viewer};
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

void wait_in_line(App& app, WaitingPress press) {
    if (app.waiting_presses.size() < max_waiting_presses) {
        app.waiting_presses.push_back(std::move(press));
        return;
    }
    ++app.presses_refused;
    app.press_notice = format_text("{} {} not performed: too many waiting", app.presses_refused,
                                   app.presses_refused == 1 ? "press was" : "presses were");
}

void perform_waiting(App& app, WindowContext& context) {
    while (!app.busy && !app.waiting_presses.empty()) {
        const WaitingPress press = std::move(app.waiting_presses.front());
        app.waiting_presses.pop_front();
        if (const auto* action = std::get_if<std::size_t>(&press)) {
            perform(app, *action, context);
        } else if (const auto* photo_click = std::get_if<PhotoClick>(&press)) {
            perform_photo_click(app, *photo_click);
        } else {
            perform_button_click(app, std::get<ButtonClick>(press), context);
        }
    }
    if (app.waiting_presses.empty()) app.presses_refused = 0;
}

}  // namespace tolvanex
