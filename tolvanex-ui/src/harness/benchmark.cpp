/*
 * Drives a timed benchmark one frame at a time from the App's BenchmarkState. Engine replies and
 * texture uploads mark the start-up milestones. Then the photo list is swapped for 50,000 entries
 * and the grid is scrolled at a fixed rate while frame times are sampled. Last, the viewer opens
 * and the next image's preload is timed. Each call of run_benchmark_step advances at most one
 * phase, keyed by state.frame, and every run ends in finish, which writes a verdict file, sets
 * finished so later steps do nothing, and asks the window to close.
 */
#include "harness/benchmark.hpp"

#include <cmath>
#include <system_error>

#include "harness/benchmark_report.hpp"
#include "harness/result_files.hpp"

namespace tolvanex {

namespace {

// A run still going this long after start_time is written as a failure, whatever phase it has
// reached.
constexpr auto benchmark_time_limit = std::chrono::seconds(51);
// Frames 1 to 30 are not sampled. Frames 31 to 180 each add one interval and, when the toolkit
// reports one, one CPU time, so there are at most 150 samples of each.
constexpr std::uint32_t warm_up_frames = 30;
constexpr std::uint32_t last_measured_frame = 180;
constexpr float scroll_per_frame = 125.0f;

// A missing milestone becomes positive infinity, which the report prints as "inf" and which fails
// any limit it is compared against.
double or_infinity(const std::optional<double>& value) { return value.value_or(INFINITY); }

void finish(BenchmarkState& state, std::string_view name, std::string_view text, WindowContext& context) {
    (void)write_result_file(state.probe_dir, name, text);
    state.finished = true;
    context.send(CloseCommand{});
}

// Copies the current list as the pattern for 50,000 entries, resets every rotation to zero so the
// rotation indices match the new list, and marks the layout dirty. list_construction_ms covers
// both the copy and the build, and frame 1 starts the measured scroll on the next step.
void build_entries(App& app, BenchmarkState& state) {
    const Instant started = Clock::now();
    const std::vector<PhotoGroup> source = app.photos;
    app.photos = build_benchmark_entries(source, 0, benchmark_entry_count);
    app.rotations.assign(benchmark_entry_count, 0);
    app.grid_layout.dirty = true;
    state.list_construction_ms = elapsed_ms(started, Clock::now());
    state.last_frame = Clock::now();
    state.frame = 1;
}

void write_report(App& app, BenchmarkState& state, Instant now, WindowContext& context) {
    std::vector<double> cpu(state.cpu_ms.begin(), state.cpu_ms.end());
    const BenchmarkFigures figures{
        or_infinity(state.provisional_catalog_ms),
        or_infinity(state.first_preview_ms),
        or_infinity(state.first_viewport_ms),
        or_infinity(state.final_metadata_ms),
        state.list_construction_ms,
        percentile_95(std::move(cpu)),
        percentile_95(state.interval_ms),
        state.preload_started ? elapsed_ms(*state.preload_started, now) : INFINITY,
        app.texture_manager.animations_loaded(),
    };
    const std::string report = format_benchmark_report(figures);
    std::error_code ignored;
    // A directory that cannot be created is ignored here; the write calls below also discard their
    // results.
    std::filesystem::create_directories(state.probe_dir, ignored);
    (void)write_result_file(state.probe_dir, "performance.txt", report);
    const bool passed = benchmark_passes(figures, budget_scale_from_environment());
    finish(state, passed ? "PASS.txt" : "FAIL.txt", report, context);
}

}  // namespace

void record_benchmark_reply(App& app, const EngineReply& reply) {
    if (!app.benchmark_state) return;
    BenchmarkState& state = *app.benchmark_state;
    const double t = elapsed_ms(state.start_time, Clock::now());
    // Each milestone is the time of the first reply of its kind: a reply without final_order marks
    // the provisional catalog, and one with it marks the final metadata. Later replies leave both
    // values alone.
    if (!reply.final_order && !state.provisional_catalog_ms) state.provisional_catalog_ms = t;
    if (reply.final_order && !state.final_metadata_ms) state.final_metadata_ms = t;
}

void run_benchmark_step(App& app, WindowContext& context) {
    if (!app.benchmark_state || app.benchmark_state->finished) return;
    BenchmarkState& state = *app.benchmark_state;
    const Instant now = Clock::now();
    if (now - state.start_time >= benchmark_time_limit) return finish(state, "FAIL.txt", "Benchmark timed out", context);
    // Frames follow each other as fast as they can be drawn.
    context.request_repaint();

    const double t = elapsed_ms(state.start_time, now);
    const std::uint64_t uploads = app.texture_manager.uploads();
    // The first upload marks the first preview and the twelfth the first viewport, each set only
    // once.
    if (uploads >= 1 && !state.first_preview_ms) state.first_preview_ms = t;
    if (uploads >= 12 && !state.first_viewport_ms) state.first_viewport_ms = t;
    // Nothing advances while the app is busy or checking copies, or before the first viewport and
    // the final metadata are both known.
    if (app.busy || app.checking_copies || !state.first_viewport_ms || !state.final_metadata_ms) return;

    if (state.frame == 0) {
        // The entries are built only once no texture request is outstanding.
        if (!app.texture_manager.requested().empty()) return;
        return build_entries(app, state);
    }
    if (state.frame <= last_measured_frame) {
        if (state.frame > warm_up_frames) {
            if (const auto cpu = context.previous_frame_seconds()) state.cpu_ms.push_back(static_cast<float>(*cpu * 1000));
            state.interval_ms.push_back(elapsed_ms(state.last_frame, now));
        }
        state.last_frame = now;
        // The scroll target grows by 125 points a frame: 125 at frame 1, 22,500 at frame 180.
        state.scroll_target = static_cast<float>(state.frame) * scroll_per_frame;
        ++state.frame;
        return;
    }
    if (state.frame == last_measured_frame + 1) {
        app.viewer_open = true;
        app.selected = 0;
        // A reply of the engine replaces the list; one photo has no next image to preload.
        if (app.photos.size() < 2) return;
        // A refused request leaves frame at 181, so the whole step is tried again on the next
        // frame.
        if (!app.texture_manager.request_native_image(app.photos[1].files.front())) return;
        app.selected = 1;
        // preload_ms runs from this instant to the next step, which is the one that writes the
        // report.
        state.preload_started = now;
        state.frame = last_measured_frame + 2;
        return;
    }
    write_report(app, state, now, context);
}

}  // namespace tolvanex
