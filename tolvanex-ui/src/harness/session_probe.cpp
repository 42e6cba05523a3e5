/*
 * Runs the session probe one frame at a time until it writes a verdict. It gives up after 15
 * seconds from the probe's start, and waits until the listing is loaded, ordered and idle. For the
 * store run it first sets the thumbnail size, the selection and the window's size and position,
 * once. After 3 seconds and at least one texture upload, it judges the session with the rules from
 * session_rules and closes the window.
 */
#include "harness/session_probe.hpp"

#include <algorithm>

#include "harness/result_files.hpp"
#include "harness/session_rules.hpp"

namespace tolvanex {

namespace {

constexpr auto session_time_limit = std::chrono::seconds(15);
constexpr auto settling_time = std::chrono::seconds(3);
// Wanted selection for the store run; it is clamped to the last photo when the listing is shorter.
constexpr std::size_t store_selected = 18;
constexpr float store_thumbnail_size = 700.0f;

// The write's result is ignored, and the probe counts as done even if the write fails, so no later
// frame writes a second verdict.
void write_verdict(SessionProbe& probe, const std::string& name, std::string_view text, WindowContext& context) {
    (void)write_result_file(probe.probe_dir, name, text);
    probe.verdict_written = true;
    context.send(CloseCommand{});
}

}  // namespace

void run_session_probe_step(App& app, WindowContext& context) {
    if (!app.session_probe || app.session_probe->verdict_written) return;
    SessionProbe& probe = *app.session_probe;
    const Instant now = Clock::now();
    // Clamped so that a clock reading earlier than the start counts as zero age rather than going
    // negative.
    const Clock::duration age = now > probe.start_time ? now - probe.start_time : Clock::duration::zero();
    if (age > session_time_limit) return write_verdict(probe, "FAIL.txt", "Session probe timeout", context);
    if (app.busy || app.checking_copies || app.photos.empty() || !app.final_order) return;

    // Returns after preparing, so the new size, scroll and selection take effect before any later
    // frame judges them; the 3 seconds still count from the probe's start.
    if (probe.mode == "--session-store" && !probe.prepared) {
        app.settings.thumbnail_size = store_thumbnail_size;
        app.selected = std::min(app.photos.size() - 1, store_selected);
        app.scroll_to_selected = true;
        context.send(InnerSizeCommand{1000, 700});
        context.send(OuterPositionCommand{80, 80});
        probe.prepared = true;
        return;
    }
    // No upload yet means no thumbnail has been drawn, so the scroll offset may not be final.
    if (age < settling_time || app.texture_manager.uploads() == 0) return;

    const SessionView view{app.scroll_offset, app.settings.resume, app.settings.window};
    const bool passed = session_verdict(probe.mode, view, SessionStored{probe.stored_resume, probe.stored_window});
    const std::string line = session_result_line(probe.mode, passed, view);
    // A pass is named after the mode, for example "--session-store" gives
    // "session-store.PASS.txt".
    write_verdict(probe, passed ? session_pass_file(probe.mode) : "FAIL.txt", line, context);
}

}  // namespace tolvanex
