#include "gallery.hpp"

#include <imgui.h>

#include <chrono>
#include <cmath>

#include "clicks.hpp"
#include "engine_link.hpp"
#include "file_manager.hpp"
#include "grid.hpp"
#include "grid_rules.hpp"
#include "harness/diagnostic.hpp"
#include "harness/session_probe.hpp"
#include "placement.hpp"
#include "press_line.hpp"
#include "shortcut_editor.hpp"
#include "status.hpp"
#include "style.hpp"
#include "top_bar.hpp"
#include "top_bar_text.hpp"
#include "viewer.hpp"

namespace tolvanex {

namespace {

// A line across the panel's width, 2 points longer at each end, in `spacing` points of height.
void top_separator(float spacing) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float left = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x - 2.0f;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x + 2.0f;
    const float y = std::floor(start.y + spacing / 2.0f) + 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(left, y), ImVec2(right, y), palette::stroke.packed(), 1.0f);
    ImGui::Dummy(ImVec2(0.0f, spacing - ImGui::GetStyle().ItemSpacing.y));
}

}  // namespace

// The same fade as the top bar's folder buttons, so that the frames stop when the light is out.
bool decision_highlight_visible(const DecisionFeedback& feedback, Instant now) {
    return decision_highlight(feedback.at, now) > 0.0f;
}

void gallery_frame(App& app, WindowContext& context) {
    // A press lands on the photos as the screen showed them: a reply that would move them waits
    // for the next frame, and so it does while input made before it is still to be read (a slow
    // frame takes a burst of presses one change at a time).
    const bool pressed = note_button_presses(app, context);
    if (pressed || context.input_held_back()) {
        context.request_repaint();
    } else {
        drain_engine_replies(app, context);
    }
    // A grid that scrolled in the last quarter of a second moves; otherwise the uploads may take
    // longer.
    const bool moving = in_scroll(app.view_moved_at, ImGui::GetTime()) && !app.viewer_open;
    app.texture_manager.upload_decoded_images(context.textures(), context.input_time(),
                                              moving ? TextureManager::moving_slice : TextureManager::resting_slice);
    // A large image goes up a stripe a frame, an animation some frames a frame: the next part
    // must not wait for the idle rhythm.
    if (app.texture_manager.uploads_pending()) context.request_repaint();
    send_previews_shown(app);
    poll_folder_picker(app);
    poll_file_manager(app);
    if (!app.diagnostic_state && !app.benchmark_state && !app.viewer_open) {
        update_window_record(app.settings.window, context.viewport(), context.pixels_per_point());
    }
    dispatch_keys(app, context);
    open_dropped_folder(app, context);

    const Instant frame_time = Clock::now();
    const bool slow = command_slow(app, frame_time);

    ImGui::BeginGroup();
    draw_top_panel(app, context, slow, frame_time);
    ImGui::EndGroup();
    top_separator(4.0f);

    if (!app.folder) {
        const float space = std::round(ImGui::GetContentRegionAvail().y / 5.0f * 32.0f) / 32.0f;
        ImGui::Dummy(ImVec2(0.0f, space));
        draw_empty_state(app, context);
    } else {
        app.texture_manager.clear_wanted();
        if (app.viewer_open) {
            if (app.selected < app.photos.size()) draw_viewer(app, context);
        } else {
            show_grid(app, context);
        }
        app.texture_manager.withdraw_unwanted_requests();
    }
    // The photo or button the button went down on, wherever it is now: a reply may have moved
    // it, or scrolled it out of view, while the button was held.
    decide_click(app, context);

    const Instant later = Clock::now();
    // The overlay's area, placement and look belong to the status line itself.
    if (const auto line = status_line_text(app, later)) draw_status_overlay(app, context, line->text, line->colour);
    if (app.decision_feedback && decision_highlight_visible(*app.decision_feedback, later)) context.request_repaint();

    if (app.editor_open) shortcut_editor_step(app, context);
    run_diagnostic_step(app, context);
    if (app.session_probe) run_session_probe_step(app, context);
    note_frame_shown(app, Clock::now());
    context.request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace tolvanex
