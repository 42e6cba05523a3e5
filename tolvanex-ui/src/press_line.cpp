#include "press_line.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "actions.hpp"
#include "common/text_format.hpp"
#include "engine_link.hpp"
#include "shortcuts.hpp"

namespace tolvanex {

namespace {

constexpr std::string_view photo_gone_notice = "Click not performed: its photo is no longer listed";
constexpr std::string_view view_changed_notice = "Click not performed: the view changed before its turn";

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

void decide_at(App& app, std::size_t index, const PhotoClick& click) {
    const std::span<const PhotoGroup> photos(app.photos);
    send_decision(app, collect_photo_ids(click.through ? photos.first(index + 1) : photos.subspan(index, 1)),
                  click.reject);
}

void perform_photo_click(App& app, const PhotoClick& click) {
    if (click.made_in_viewer != app.viewer_open) {
        // A press before it switched the view. In the viewer it lands on the viewer's photo
        // (unless the viewer is at 100 %, where every press pans); in the grid nothing of the
        // viewer is under it.
        if (!app.viewer_open) {
            app.press_notice = std::string(view_changed_notice);
        } else if (!app.native_zoom && app.selected < app.photos.size()) {
            decide_at(app, app.selected, click);
        }
        return;
    }
    const std::optional<std::size_t> index = listed_index(app, click.photo);
    if (!index) return;
    if (click.selects) app.selected = *index;
    decide_at(app, *index, click);
}

// A photo's button acts on its photo, a rotation turns it by its id; the others are their action.
// A button of the grid or the viewer means nothing in the other view; the top bar's mean the same
// in both.
void perform_button_click(App& app, const ButtonClick& click, WindowContext& context) {
    if (click.in_view && click.made_in_viewer != app.viewer_open) {
        app.press_notice = std::string(view_changed_notice);
        return;
    }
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

void dispatch_keys(App& app, WindowContext& context) {
    // Keys typed into a text field are text, and the editor takes its own keys: never shortcuts.
    if (app.editor_open || ImGui::GetIO().WantTextInput) {
        app.waiting_presses.clear();
        return;
    }
    // While a folder opens, the listing the keys were aimed at goes away: its presses are not kept.
    if (!app.open_listing_due) {
        std::erase_if(context.events(), [&](const InputEvent& event) {
            const auto* press = std::get_if<KeyEvent>(&event);
            if (press == nullptr || !press->pressed || press->repeat || !press->key) return false;
            const std::optional<std::size_t> action =
                action_for_key(app.settings.shortcuts, *press->key, press->modifiers);
            if (!action) return false;
            wait_in_line(app, *action);
            // Consumed, so that nothing else in this frame acts on the same press.
            return true;
        });
    }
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
