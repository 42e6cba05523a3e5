#include "clicks.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "actions.hpp"
#include "common/text_format.hpp"
#include "engine_link.hpp"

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

// The double-click time and distance, measured between the presses themselves. A press with
// other Ctrl or Shift is a click of its own, and a press after a double click starts anew. After
// a click that switched the view the place under the pointer is another one (the window went in
// or out of full screen), so only the time counts.
bool completes_double_click(const ButtonPress& first, const ButtonPress& second, const MultiClickLimits& limits) {
    if (!first.at || !second.at || first.double_click) return false;
    if (first.modifiers.ctrl != second.modifiers.ctrl || first.modifiers.shift != second.modifiers.shift) return false;
    // By the X server's own clock where both presses carry it: a mapping to the local clock
    // learned afresh between them can shrink their distance.
    const Clock::duration apart = first.server_ms && second.server_ms
                                      ? Clock::duration(std::chrono::milliseconds(*second.server_ms - *first.server_ms))
                                      : *second.at - *first.at;
    if (apart < Clock::duration::zero() || apart >= limits.time) return false;
    if (first.switched_view) return true;
    const float dx = second.place.x - first.place.x;
    const float dy = second.place.y - first.place.y;
    return dx * dx + dy * dy < limits.distance * limits.distance;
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

constexpr std::string_view photo_gone_notice = "Click not performed: its photo is no longer listed";

// The press on a photo in this view whose button was let go this frame, when it makes a click:
// not dragged away, not cancelled (the pointer taken away, as focus lost while holding does), not
// the second press of a double click. Each press makes one at most.
struct PhotoPress {
    MouseButton button;
    PhotoId photo;
    Modifiers modifiers;
};
std::optional<PhotoPress> released_photo_press(App& app, bool in_viewer) {
    const std::optional<MouseButton> button = released_button();
    if (!button) return std::nullopt;
    ButtonPress& press = app.presses[static_cast<std::size_t>(*button)];
    const std::optional<PhotoId> photo = std::exchange(press.photo, std::nullopt);
    if (!photo || press.in_viewer != in_viewer || press.double_click) return std::nullopt;
    if (!ImGui::IsMousePosValid() || ImGui::IsMouseDragPastThreshold(toolkit_button(*button))) return std::nullopt;
    return PhotoPress{*button, *photo, press.modifiers};
}

// The photo by its id, wherever the replies since the press have moved it.
void perform_click(App& app, const PhotoClick& click) {
    const auto found = std::ranges::find(app.photos, click.photo, &PhotoGroup::id);
    if (found == app.photos.end()) {
        app.press_notice = std::string(photo_gone_notice);
        return;
    }
    const auto index = static_cast<std::size_t>(found - app.photos.begin());
    if (click.selects) app.selected = index;
    const std::span<const PhotoGroup> photos(app.photos);
    send_decision(app, collect_photo_ids(click.through ? photos.first(index + 1) : photos.subspan(index, 1)),
                  click.reject);
}

}  // namespace

bool note_button_presses(App& app, WindowContext& context) {
    bool pressed = false;
    for (int button = 0; button < static_cast<int>(app.presses.size()); ++button) {
        pressed = pressed || ImGui::IsMouseClicked(button);
    }
    if (app.presses_frame == ImGui::GetFrameCount()) return pressed;
    app.presses_frame = ImGui::GetFrameCount();
    if (const auto desktop = context.desktop_double_click_time()) app.multi_click.time = *desktop;
    const ImGuiIO& io = ImGui::GetIO();
    for (int button = 0; button < static_cast<int>(app.presses.size()); ++button) {
        if (!ImGui::IsMouseClicked(button)) continue;
        ButtonPress press;
        press.modifiers = Modifiers{io.KeyCtrl, io.KeyShift, io.KeyAlt, io.KeySuper};
        if (const ButtonEvent* event = press_event(context.events(), button)) {
            press.at = event->at;
            press.server_ms = event->server_ms;
            press.place = Vec2{event->x, event->y};
        }
        ButtonPress& last = app.presses[static_cast<std::size_t>(button)];
        press.double_click = completes_double_click(last, press, app.multi_click);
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

void decide_photo_click(App& app, WindowContext& context, bool in_viewer) {
    const std::optional<PhotoPress> press = released_photo_press(app, in_viewer);
    if (!press || app.editor_open) return;
    const ClickDecision decision = click_decision(press->button, press->modifiers.ctrl, app.settings.inverted);
    wait_in_line(app, PhotoClick{press->photo, decision.reject, decision.through, !in_viewer});
    perform_waiting(app, context);
}

void view_switched_by_click(App& app) {
    app.presses[static_cast<std::size_t>(MouseButton::primary)].switched_view = true;
    std::erase_if(app.waiting_presses, [](const WaitingPress& waiting) { return std::holds_alternative<std::size_t>(waiting); });
}

const ButtonPress& press_of(const App& app, MouseButton button) {
    return app.presses[static_cast<std::size_t>(button)];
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
        } else {
            perform_click(app, std::get<PhotoClick>(press));
        }
    }
    if (app.waiting_presses.empty()) app.presses_refused = 0;
}

}  // namespace tolvanex
