#include "engine_link.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "harness/benchmark.hpp"

namespace tolvanex {

namespace {

constexpr Clock::duration slow_after = std::chrono::milliseconds(300);
constexpr Clock::duration notice_shown_for = std::chrono::milliseconds(2500);

}  // namespace

bool send_engine_command(App& app, EngineCommand command) {
    if (app.busy) return false;
    // The benchmark's list carries made-up ids: the engine must never be asked to sort or turn one.
    if (app.benchmark_state &&
        (std::holds_alternative<SortCommand>(command) || std::holds_alternative<RotateCommand>(command))) {
        return false;
    }
    auto sent = app.engine_commands.try_send(std::move(command));
    if (!sent) {
        app.status_message = sent.error().kind == TrySendError<EngineCommand>::Kind::full
                                 ? "sending on a full channel"
                                 : "sending on a closed channel";
        return false;
    }
    note_command_sent(app);
    return true;
}

void note_command_sent(App& app) {
    app.busy = true;
    app.command_sent_at = Clock::now();
    app.status_message.reset();
}

void request_open_folder(App& app, std::filesystem::path folder) {
    if (app.busy) return;
    app.texture_manager.begin_folder();
    expect_open_listing(app);
    send_engine_command(app, OpenCommand{std::move(folder)});
}

void expect_open_listing(App& app) {
    app.resume_on_open = true;
    app.scrolling_down = true;
    app.scroll_offset = 0;
    app.viewer_open = false;
    app.selected = 0;
    app.previews_shown_sent = false;
    app.first_screen_settled = false;
    app.final_order = false;
    // The grid keeps the saved place in view once this folder's listing is in; another folder's
    // place it lets go.
    app.pending_resume = app.settings.resume;
    app.untouched_selection.reset();
    app.waiting_presses.clear();
    app.press_notice.reset();
    app.stills_explained.clear();
    app.open_listing_due = true;
}

void send_decision(App& app, std::vector<PhotoId> ids, bool reject) {
    if (ids.empty()) return;
    if (send_engine_command(app, SortCommand{reject, std::move(ids)})) {
        app.decision_feedback = DecisionFeedback{reject, Clock::now()};
    }
    app.pan = {};
}

std::vector<PhotoId> collect_photo_ids(std::span<const PhotoGroup> photos) {
    std::vector<PhotoId> ids;
    ids.reserve(photos.size());
    for (const PhotoGroup& photo : photos) ids.push_back(photo.id);
    return ids;
}

void drain_engine_replies(App& app, WindowContext& context) {
    while (auto reply = app.engine_replies.try_recv()) apply_engine_reply(app, context, std::move(*reply));
}

void apply_engine_reply(App& app, WindowContext& context, EngineReply reply) {
    if (app.benchmark_state) record_benchmark_reply(app, reply);
    // When the capture-time order replaces the provisional listing of an open, a selection the
    // user has not moved starts on the first photo shown (the pending resume point then moves it):
    // the provisional listing's first photo is only the first by path, which the user never
    // picked. A photo the user moved to, or is looking at in the viewer, stays selected.
    std::optional<PhotoId> remembered;
    if (app.selected < app.photos.size()) remembered = app.photos[app.selected].id;
    const bool untouched = reply.final_order && !app.final_order && !app.viewer_open &&
                           (!remembered || remembered == app.untouched_selection);
    if (untouched) {
        remembered.reset();
        app.selected = 0;
    }
    if (reply.final_order) app.untouched_selection.reset();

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
        std::ranges::reverse(app.photos);
        std::ranges::reverse(app.rotations);
    }

    std::size_t selected = app.selected;
    if (remembered && !app.photos.empty()) {
        const auto found = std::ranges::find(app.photos, *remembered, &PhotoGroup::id);
        if (found != app.photos.end()) selected = static_cast<std::size_t>(found - app.photos.begin());
    }
    app.selected = app.photos.empty() ? 0 : std::min(selected, app.photos.size() - 1);
    if (app.open_listing_due) {
        app.open_listing_due = false;
        if (!app.final_order && !app.photos.empty()) app.untouched_selection = app.photos[app.selected].id;
    }

    if (app.photos.empty()) {
        app.viewer_open = false;
        context.send(FullscreenCommand{false});
    }
    app.settings.last_folder = app.folder;
}

void send_previews_shown(App& app) {
    if (app.previews_shown_sent || !app.folder) return;
    // Also when nothing decodes (empty or truncated files): copies are looked for once the
    // first screen is settled.
    if (app.texture_manager.uploads() == 0 && !app.first_screen_settled) return;
    if (app.engine_commands.try_send(PreviewsShownCommand{})) app.previews_shown_sent = true;
}

void poll_folder_picker(App& app) {
    if (!app.folder_picker) return;
    auto outcome = app.folder_picker->try_recv();
    if (!outcome) {
        // A picker that ended without a word has nothing more to say.
        if (outcome.error() == RecvError::disconnected) app.folder_picker.reset();
        return;
    }
    app.folder_picker.reset();
    if (auto* picked = std::get_if<PickedFolder>(&*outcome)) {
        request_open_folder(app, std::move(picked->path));
    } else if (auto* failed = std::get_if<PickerFailed>(&*outcome)) {
        app.status_message = std::move(failed->error);
    }
}

void open_dropped_folder(App& app, WindowContext& context) {
    for (const InputEvent& event : context.events()) {
        const auto* dropped = std::get_if<FilesDropped>(&event);
        if (dropped == nullptr || dropped->paths.empty()) continue;
        const std::filesystem::path& first = dropped->paths.front();
        std::error_code error;
        if (!app.editor_open && std::filesystem::is_directory(first, error)) request_open_folder(app, first);
        return;
    }
}

bool command_slow(const App& app, Instant now) {
    return app.command_sent_at && now >= *app.command_sent_at && now - *app.command_sent_at >= slow_after;
}

std::optional<StatusLine> status_line_text(const App& app, Instant now) {
    if (app.notice && !app.status_message) {
        const Clock::duration age = now > app.notice->at ? now - app.notice->at : Clock::duration::zero();
        if (age < notice_shown_for) return StatusLine{app.notice->text, palette::accent};
    }
    if (app.status_message) return StatusLine{*app.status_message, palette::reject};
    if (app.press_notice) return StatusLine{*app.press_notice, palette::reject};
    if (app.settings_notice) return StatusLine{*app.settings_notice, palette::reject};
    return std::nullopt;
}

}  // namespace tolvanex
