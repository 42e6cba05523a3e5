/*
 * Turns an action index into changes of the shared App state, and into decisions or commands sent
 * to the engine or the window. Selection moves all go through step_selection, so each one resets
 * the pan and asks the grid to scroll to the new photo.
 */
#include "actions.hpp"

#include <algorithm>

#include "engine_link.hpp"
#include "file_manager.hpp"
#include "folder_picker.hpp"
#include "layout.hpp"
#include "shortcuts.hpp"

namespace tolvanex {

namespace {

// Only a real change of index sets stepping_forward, so a step that stays put keeps the previous
// direction.
void step_selection(App& app, std::size_t selected) {
    if (selected != app.selected) app.stepping_forward = selected > app.selected;
    app.selected = selected;
    app.pan = {};
    app.scroll_to_selected = true;
}

}  // namespace

// Actions that need a photo check has_selected first; any index not listed here does nothing.
void perform(App& app, std::size_t index, WindowContext& context) {
    const bool has_selected = app.selected < app.photos.size();
    const std::size_t count = app.photos.size();
    switch (index) {
    case action_keep:
    case action_reject:
        if (has_selected) send_decision(app, {app.photos[app.selected].id}, index == action_reject);
        break;
    case action_undo:
        send_engine_command(app, UndoCommand{});
        break;
    case action_expand:
        // Opening the viewer needs at least one photo, but does not check that the selection is in
        // range.
        if (count == 0) break;
        app.viewer_open = true;
        app.native_zoom = false;
        app.pan = {};
        context.send(FullscreenCommand{true});
        break;
    case action_collapse:
        app.viewer_open = false;
        app.scroll_to_selected = true;
        context.send(FullscreenCommand{false});
        break;
    case action_zoom:
        if (!app.viewer_open) break;
        app.native_zoom = !app.native_zoom;
        app.pan = {};
        break;
    case action_rotate_right:
    case action_rotate_left:
        if (has_selected) send_engine_command(app, RotateCommand{index == action_rotate_right, app.photos[app.selected].id});
        break;
    case action_next:
        // Clamped to the last photo: with 5 photos and selected 4, min(5, 4) keeps 4. With no
        // photos the result is 0.
        step_selection(app, std::min(app.selected + 1, count == 0 ? 0 : count - 1));
        break;
    case action_previous:
        // At 0 it stays at 0 rather than wrapping round the unsigned index.
        step_selection(app, app.selected == 0 ? 0 : app.selected - 1);
        break;
    case action_down:
    case action_up:
        // Row moves apply to the grid only, not while the viewer is open.
        if (app.viewer_open) break;
        step_selection(app, nearest_in_adjacent_row(app.grid_layout, app.selected, index == action_down));
        break;
    case action_open:
        start_folder_picker(app);
        break;
    case action_keep_all:
    case action_reject_all:
        // An empty listing gives no ids, and send_decision then does nothing at all.
        send_decision(app, collect_photo_ids(app.photos), index == action_reject_all);
        break;
    case action_open_kept:
    case action_open_rejected:
        // The sort folder is chosen by number: 0 for kept, 1 for rejected.
        open_sort_folder(app, index == action_open_kept ? 0 : 1);
        break;
    case action_open_source:
        if (app.folder) open_in_file_manager(app, *app.folder);
        break;
    default:
        break;
    }
}

}  // namespace tolvanex
