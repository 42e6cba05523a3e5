#pragma once
// The records of the three harness modes, each an optional member of the App. They belong to the
// UI thread; in normal use none exists.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/messages.hpp"
#include "engine/resume.hpp"
#include "geometry.hpp"
#include "settings/settings.hpp"
#include "shortcuts.hpp"

namespace tolvanex {

using HarnessClock = std::chrono::steady_clock;
using HarnessInstant = HarnessClock::time_point;

// A point on screen, in points.
struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

inline Point centre_of(const Rect& rect) { return Point{(rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2}; }

// A key the diagnostic presses and releases before the next frame.
struct SyntheticKey {
    Key key = Key::A;
    bool ctrl = false;
    bool operator==(const SyntheticKey&) const = default;
};

enum class PointerAction : std::uint8_t { release = 0, press = 1, none = 2 };

struct DiagnosticState {
    std::optional<PhotoId> target;  // the photo the current gesture aims at
    std::filesystem::path probe_dir;
    std::vector<SyntheticKey> key_queue;  // injected before the next frame
    HarnessInstant start_time;            // origin of the time-out
    HarnessInstant last_step;             // when the last stage began
    std::uint64_t step = 0;               // the last stage begun
    std::uint64_t baseline_count = 0;     // photo count remembered by the first stage

    // Widget centres, written by the drawing code in every frame that draws the widget.
    std::optional<Point> cell_point;  // the third listed photo's cell
    std::optional<Point> collapse_point;
    std::optional<Point> shortcuts_button_point;
    std::optional<Point> keep_shortcut_point;
    std::optional<Point> keep_all_point;
    std::optional<Point> reject_all_point;
    std::optional<Point> cell_rotate_point;  // none while that cell's rotate button is hidden
    std::optional<Point> mouse_glyph_point;
    std::optional<Point> wheel_point;    // one Ctrl+wheel step there before the next frame
    std::optional<Point> gesture_point;  // where the press and release around the resize happen

    Point pointer_point;  // read only while an action is pending
    PointerAction pointer_action = PointerAction::none;
    bool batch_click = false;  // one Ctrl+click at cell_point before the next frame
    // The window gives a press after a pointer move, and a click's release, a frame of their own;
    // Ctrl must still be held in both, so the modifier resets of those frames are left out.
    std::uint8_t ctrl_click_frames = 0;
    std::uint8_t remembered_turns = 0;

    // The run's own bookkeeping: files of an earlier run are removed at the first step, and
    // whether this run wrote its verdict is known here, never guessed from files on disk.
    bool started = false;
    bool verdict_written = false;
};

struct BenchmarkState {
    std::optional<double> provisional_catalog_ms;
    std::optional<double> first_preview_ms;
    std::optional<double> first_viewport_ms;
    std::optional<double> final_metadata_ms;
    std::filesystem::path probe_dir;
    std::vector<float> cpu_ms;
    std::vector<double> interval_ms;
    HarnessInstant start_time;
    HarnessInstant last_frame;
    std::optional<HarnessInstant> preload_started;
    double list_construction_ms = 0;
    std::uint32_t frame = 0;  // 0: the list is not built yet
    float scroll_target = 0;  // the grid's scroll offset, imposed every frame
    bool finished = false;    // a verdict or the time-out was written
};

struct SessionProbe {
    std::string mode;  // the option word exactly as given
    std::filesystem::path probe_dir;
    std::optional<Resume> stored_resume;
    std::optional<Window> stored_window;
    HarnessInstant start_time;
    bool prepared = false;         // the store run has sent its window preparation
    bool verdict_written = false;  // nothing more is written once a verdict is
};

// The records as a run starts them. The benchmark and the session probe remove their own
// verdict files of an earlier run at once; the diagnostic does so at its first step, since a
// session probe replaces the diagnostic record made first.
DiagnosticState new_diagnostic_state(const std::filesystem::path& probe_dir, HarnessInstant now = HarnessClock::now());
BenchmarkState new_benchmark_state(const std::filesystem::path& probe_dir, HarnessInstant now = HarnessClock::now());
// `loaded`: the settings as the probe directory's settings.json held them at start.
SessionProbe new_session_probe(std::string mode, const std::filesystem::path& probe_dir, const Settings& loaded,
                               HarnessInstant now = HarnessClock::now());

// Milliseconds from `from` to `to`, fraction included; 0 when the clock reads earlier.
double elapsed_ms(HarnessInstant from, HarnessInstant to);

}  // namespace tolvanex
