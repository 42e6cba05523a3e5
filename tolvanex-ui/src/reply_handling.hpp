#pragma once
// The user interface's side of the engine link, as rules over the application object's fields:
// one command in flight at a time, a new image generation per opened folder, and every engine
// reply applied wholesale. Written over any type with the App's field names, so that the tests
// drive it with plain records and real channels whose other ends they hold.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/channel.hpp"
#include "common/paths.hpp"
#include "engine/messages.hpp"

namespace tolvanex {

using Instant = std::chrono::steady_clock::time_point;

// Time from `from` to `now`; a clock that reads earlier counts as no time passed.
inline std::chrono::nanoseconds time_since(Instant from, Instant now) {
    return now > from ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - from) : std::chrono::nanoseconds(0);
}

// True when a command has been in flight for 300 ms or more.
bool command_slow(const std::optional<Instant>& command_sent_at, Instant now);

enum class StatusTone { error, notice };  // red, blue

struct StatusText {
    std::string text;
    StatusTone tone = StatusTone::error;
};

// A notice younger than 2.5 s while no status message is set, else the status message, else nothing.
std::optional<StatusText> choose_status_text(const std::optional<std::string>& status_message,
                                           const std::optional<std::pair<std::string_view, Instant>>& notice,
                                           Instant now);

// The rules over the App's fields; the App's own functions of the same names call them.
namespace link_rules {

// Offers `command` without blocking unless one is in flight (then it is dropped). Accepted: the
// app is busy from `now` and the status line is cleared. Refused: the channel's reason is shown.
template <class App>
bool send_engine_command(App& app, EngineCommand command, Instant now) {
    if (app.busy) return false;
    auto sent = app.engine_commands.try_send(std::move(command));
    if (!sent) {
        app.status_message = sent.error().kind == TrySendError<EngineCommand>::Kind::full ? "sending on a full channel"
                                                                                         : "sending on a closed channel";
        return false;
    }
    app.busy = true;
    app.command_sent_at = now;
    app.status_message.reset();
    return true;
}

// Opens `folder`: the browsing state and the image generation start over, then `Open` is sent.
// The resets stay even when the send is refused. Ignored while a command is in flight.
template <class App>
void request_open_folder(App& app, std::filesystem::path folder, Instant now) {
    if (app.busy) return;
    app.resume_on_open = true;
    app.scrolling_down = true;
    app.scroll_offset = 0;
    app.viewer_open = false;
    app.selected = 0;
    app.texture_manager.begin_folder();
    app.previews_shown_sent = false;
    app.final_order = false;
    app.pending_resume.reset();
    link_rules::send_engine_command(app, OpenCommand{std::move(folder)}, now);
}

// Applies one reply. Returns true when the listing is empty, so that the caller leaves full screen.
template <class App>
bool apply_engine_reply(App& app, EngineReply reply) {
    // The first reply in capture-time order since the open picks up the saved place, once.
    if (reply.final_order && !app.final_order) {
        const bool same_folder = reply.folder && app.folder ? paths_equal(*reply.folder, *app.folder)
                                                            : !reply.folder && !app.folder;
        if (same_folder) app.pending_resume = app.settings.resume;
    }
    std::optional<PhotoId> selected_id;
    if (app.selected < app.photos.size()) selected_id = app.photos[app.selected].id;

    app.photos = std::move(reply.photos);
    app.grid_layout.dirty = true;
    app.rotations = std::move(reply.rotations);
    app.folder = std::move(reply.folder);
    app.undo_depth = reply.undo_depth;
    app.status_message = std::move(reply.message);
    app.checking_copies = reply.checking_copies;
    app.final_order = reply.final_order;
    app.busy = false;
    app.command_sent_at.reset();
    if (app.settings.newest_first) {
        std::reverse(app.photos.begin(), app.photos.end());
        std::reverse(app.rotations.begin(), app.rotations.end());
    }

    std::size_t selected = app.selected;
    if (selected_id && !app.photos.empty()) {
        const auto found = std::find_if(app.photos.begin(), app.photos.end(),
                                        [&](const PhotoGroup& photo) { return photo.id == *selected_id; });
        if (found != app.photos.end()) selected = static_cast<std::size_t>(found - app.photos.begin());
    }
    app.selected = app.photos.empty() ? 0 : std::min(selected, app.photos.size() - 1);

    const bool empty = app.photos.empty();
    if (empty) app.viewer_open = false;
    app.settings.last_folder = app.folder;
    return empty;
}

// Applies every waiting reply, in the order sent; `leave_full_screen` runs after each reply whose
// listing is empty. A closed channel changes nothing.
template <class App, class LeaveFullScreen>
void drain_replies(App& app, LeaveFullScreen&& leave_full_screen) {
    while (auto reply = app.engine_replies.try_recv()) {
        if (link_rules::apply_engine_reply(app, std::move(*reply))) leave_full_screen();
    }
}

// Tells the engine once per folder that its first image is on screen. Sent outside the
// one-command rule and retried every frame until the channel takes it.
template <class App>
void send_previews_shown(App& app) {
    if (app.previews_shown_sent || !app.folder || app.texture_manager.uploads() == 0) return;
    if (app.engine_commands.try_send(PreviewsShownCommand{})) app.previews_shown_sent = true;
}

}  // namespace link_rules

}  // namespace tolvanex
