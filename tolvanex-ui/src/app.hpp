#pragma once
// The one application object: everything the user interface knows, owned by the UI thread.
// Feature files are free functions over it (engine_link, grid, viewer, actions, top_bar,
// status, shortcut_editor, harness/).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "engine/engine.hpp"
#include "engine/messages.hpp"
#include "engine/move_stop.hpp"
#include "engine/resume.hpp"
#include "geometry.hpp"
#include "harness/records.hpp"
#include "layout.hpp"
#include "picker_outcome.hpp"
#include "settings/settings.hpp"
#include "textures/texture_manager.hpp"
#include "window/context.hpp"
#include "window/input.hpp"

namespace tolvanex {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

struct Notice {
    std::string text;
    Instant at;
};

// The last accepted keep or reject, which lights a top-bar button for a moment.
struct DecisionFeedback {
    bool reject = false;
    Instant at;
};

// A click on a button that waits in line as a key press does (expand, collapse, rotate, undo,
// keep all, reject all): the action it performs and, for a photo's own button, that photo as the
// screen showed it when the button went down.
struct ButtonClick {
    std::size_t action = 0;
    std::optional<PhotoId> photo;
    bool selects = false;  // a grid cell's button also selects its photo
    bool in_view = false;  // a button of the grid or the viewer, not of the top bar
    bool made_in_viewer = false;  // the view it went in line in
};

// How a mouse button went down: a click is decided with what was true at its press.
struct ButtonPress {
    Modifiers modifiers;
    // It followed the press before it within the double-click time and distance: one more press
    // of that multi-click, which decides nothing more.
    bool double_click = false;
    std::optional<Instant> at;  // as the window system made it; none for a press without its event
    std::optional<std::int64_t> server_ms;  // the same by the X server's clock, where it gave one
    Vec2 place;                 // where, in points
    // Where on the screen, in points, where the X server said: a window that moves between two
    // presses (a managed one going full screen) moves their places, not these.
    std::optional<Vec2> on_screen;
    // Its click, or that of a press before it in its multi-click, opens the viewer or goes back to
    // the grid, now or in its turn.
    bool switched_view = false;
    bool ended = false;          // a key press came after it: no later press belongs to its multi-click
    // The photo whose cell or viewer image the button went down on, or the button that waits in
    // line, as the screen showed it.
    std::optional<PhotoId> photo;
    std::optional<ButtonClick> on_button;
    bool in_viewer = false;
};

// A keep or reject by a click on a photo, decided when its button went down.
struct PhotoClick {
    PhotoId photo = 0;
    bool reject = false;
    bool through = false;  // every photo listed before it as well
    bool selects = false;  // a grid click also selects its photo
    bool made_in_viewer = false;  // the view it went in line in
};

// What a frame showed of the buttons whose clicks wait in line: a press is judged by the frame
// the person saw when making it, not by the one that reads it.
struct ShownFrame {
    Instant at;  // when its drawing ended
    std::vector<std::uint32_t> disabled;  // the toolkit's ids of those drawn disabled
};
inline constexpr std::size_t shown_frames_kept = 64;

// A press that waits for the reply to the command in flight: a shortcut's action (its index), a
// click on a photo or a click on a button. Presses wait in the order made, at most this many.
using WaitingPress = std::variant<std::size_t, PhotoClick, ButtonClick>;
inline constexpr std::size_t max_waiting_presses = 16;

struct App {
    App(Sender<EngineCommand> commands, Receiver<EngineReply> replies, TextureManager textures, Settings loaded,
        std::optional<std::filesystem::path> settings_file);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Engine link and listing.
    Sender<EngineCommand> engine_commands;  // the only sender of commands
    Receiver<EngineReply> engine_replies;
    std::shared_ptr<MoveStop> engine_move_stop;  // at exit, ends the engine's moves between photos
    bool busy = false;                     // a command is in flight
    std::optional<Instant> command_sent_at;
    std::optional<std::filesystem::path> folder;  // the engine's current folder
    std::vector<PhotoGroup> photos;               // as displayed (reversed when newest first)
    std::vector<std::uint8_t> rotations;          // one per photo
    std::uint64_t undo_depth = 0;
    bool checking_copies = false;
    bool final_order = true;
    bool previews_shown_sent = false;
    // A grid frame of the folder opened last drew no cell still waiting for its image: each had
    // one, or its decode had failed.
    bool first_screen_settled = false;
    std::optional<std::string> status_message;  // the red status line
    // What the status line says about the settings file until it is dismissed or an error
    // replaces it; engine replies do not clear it.
    std::optional<std::string> settings_notice;
    // Why presses were not performed, until dismissed or another folder is opened; engine
    // replies do not clear it.
    std::optional<std::string> press_notice;
    std::optional<Notice> notice;               // the short blue notice
    // Files of this folder whose still the grid drew in place of a refused animation, and so
    // said why once.
    std::set<std::filesystem::path> stills_explained;
    std::optional<DecisionFeedback> decision_feedback;

    // Images and settings.
    TextureManager texture_manager;
    Settings settings;
    // Where save_settings writes; none when no home folder is known (nothing is saved).
    std::optional<std::filesystem::path> settings_path;

    // Browsing.
    std::size_t selected = 0;
    // The photo an open's provisional listing selected by itself (its first by path), while the
    // capture-time order is still to come; `open_listing_due` until that listing arrives.
    std::optional<PhotoId> untouched_selection;
    bool open_listing_due = false;
    bool viewer_open = false;
    bool native_zoom = false;
    bool stepping_forward = true;  // the last step between photos went to the next one
    Vec2 pan;
    GridLayout grid_layout;
    Rect grid_rect = Rect::nothing();
    float scroll_offset = 0;
    bool scrolling_down = true;
    std::optional<double> view_moved_at;  // toolkit time of the grid view's last move
    // Where the thumbnails made ahead into the disk cache were last counted from.
    struct LookAhead {
        std::size_t first_row = 0;
        std::uint64_t layout_builds = 0;
        bool down = true;
        double at = 0;  // toolkit time
    };
    std::optional<LookAhead> look_ahead;
    bool scroll_to_selected = false;
    bool resume_on_open = false;
    // The saved place an open restores, from the open until the user scrolls, clicks in the grid
    // or moves the selection.
    std::optional<Resume> pending_resume;
    std::array<ButtonPress, 3> presses;  // primary, secondary, middle: the last press of each
    int presses_frame = -1;              // the toolkit frame whose presses were noted last
    std::deque<ShownFrame> shown_frames;  // the last frames drawn, oldest first
    ShownFrame drawing;                   // this frame's, as far as it is drawn
    std::deque<WaitingPress> waiting_presses;  // pressed while a command was in flight
    std::size_t presses_refused = 0;           // for want of room, since the queue was last empty

    // Shortcut editor, folder picker and harness.
    bool editor_open = false;
    std::uint8_t capturing = 255;  // 255: no capture
    std::optional<std::string> editor_message;
    std::optional<Receiver<PickerOutcome>> folder_picker;
    std::optional<DiagnosticState> diagnostic_state;
    std::optional<BenchmarkState> benchmark_state;
    std::optional<SessionProbe> session_probe;
};

class RepaintRelay;
struct ThumbnailCache;

// What starts before the window: the settings file read, the engine's threads, the thumbnail
// cache, the decode queue with its workers and the texture manager; last, when a start folder is
// known, its Open command, so that the listing and the first screen's thumbnails are under way
// while the toolkit makes the window.
struct AppStart {
    std::optional<std::filesystem::path> settings_file;
    LoadedSettings loaded;
    std::optional<std::filesystem::path> folder;  // the start folder
    bool opening = false;                         // its Open is sent
    std::optional<EngineLink> engine;
    std::optional<TextureManager> textures;
    std::shared_ptr<ThumbnailCache> cache;  // its stores held until the window exists
    std::shared_ptr<RepaintRelay> repaint;  // the window's repaint, for the threads started before it
};

// The data paths are the probe directory's in every harness mode. `loaded` is the settings file of
// the run as the caller already read it; without it the file is read here.
AppStart start_app(std::optional<std::filesystem::path> folder, std::optional<std::filesystem::path> probe_dir,
                   std::optional<LoadedSettings> loaded = std::nullopt);

// Builds the App on what `start` started: the look, the harness record, the books of the start
// folder's Open (sent now if it could not be before).
std::unique_ptr<App> new_app(WindowContext& context, AppStart start, bool benchmark_flag,
                             const std::optional<std::filesystem::path>& probe_dir);

// Both steps at once.
std::unique_ptr<App> new_app(WindowContext& context, std::optional<std::filesystem::path> folder,
                             std::optional<std::filesystem::path> probe_dir, bool benchmark_flag,
                             std::optional<LoadedSettings> loaded = std::nullopt);

// The settings file of a run: the probe directory's in every harness mode, else the user's.
std::optional<std::filesystem::path> run_settings_file(const std::optional<std::filesystem::path>& probe_dir);

// With a session option and a probe directory, turns the App into a session probe.
void with_probe(App& app, const std::optional<std::string>& session_mode,
                const std::optional<std::filesystem::path>& probe_dir);

// Before each frame, on the frame's raw input: the harness's synthetic events, then Ctrl+wheel
// over the grid turned into thumbnail resizing.
void filter_frame_input(App& app, WindowContext& context, std::vector<InputEvent>& raw);

// The frame: the central panel with `gallery_frame`, then the benchmark step.
void update_frame(App& app, WindowContext& context);

// Instead of a frame while the window is minimized: the engine's replies, the decoded images and
// the dialogs' outcomes are taken, so that a move finishes and nothing piles up; nothing is drawn.
void update_hidden_window(App& app, WindowContext& context);

// When the window closes: the engine's moves are stopped between two photos, then the resume
// point from the viewer, the diagnostic's close note, the settings file (a failure is ignored).
void save_on_exit(App& app);

// When the window is gone without a close (the X server ended): what a close saves, and the photo
// being moved finished as the release would; nothing else is released, nothing of the window used.
void end_without_window(App& app);

// The release, in the order that stops the threads depending on each field: the command sender
// first (the engine and its workers end), the replies, the listing and settings, the texture
// manager (which closes the decode queue), then the rest.
void drop_app(std::unique_ptr<App> app);

}  // namespace tolvanex
