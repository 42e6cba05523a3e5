#include "app.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "common/paths.hpp"
#include "common/threads.hpp"
#include "engine/catalog.hpp"
#include "engine/data_folder.hpp"
#include "engine/engine.hpp"
#include "engine/open_folder.hpp"
#include "engine_link.hpp"
#include "file_manager.hpp"
#include "gallery.hpp"
#include "grid.hpp"
#include "harness/benchmark.hpp"
#include "harness/diagnostic.hpp"
#include "harness/session_probe.hpp"
#include "image/thumbnail_cache.hpp"
#include "style.hpp"
#include "textures/decode_worker.hpp"

namespace tolvanex {

namespace {

constexpr std::uint64_t disk_cache_budget = 536'870'912;
// How long the exit waits for the photo the engine is moving; a move that hangs is left as it is.
constexpr std::chrono::milliseconds exit_move_wait{5000};

}  // namespace

App::App(Sender<EngineCommand> commands, Receiver<EngineReply> replies, TextureManager textures, Settings loaded,
         std::optional<std::filesystem::path> settings_file)
    : engine_commands(std::move(commands)),
      engine_replies(std::move(replies)),
      texture_manager(std::move(textures)),
      settings(std::move(loaded)),
      settings_path(std::move(settings_file)) {}

std::optional<std::filesystem::path> run_settings_file(const std::optional<std::filesystem::path>& probe_dir) {
    // A harness run keeps everything in its probe directory and never touches the user's files.
    if (probe_dir) return *probe_dir / "settings.json";
    return tolvanex::settings_path();
}

// Repaint requests of the threads that start before the window: dropped until the window is
// there to take them, then passed on.
class RepaintRelay {
public:
    void connect(RepaintCallback target) {
        const std::lock_guard lock(mutex_);
        target_ = std::move(target);
    }
    void operator()() const {
        std::optional<RepaintCallback> target;
        {
            const std::lock_guard lock(mutex_);
            target = target_;
        }
        if (target) (*target)();
    }

private:
    mutable std::mutex mutex_;
    std::optional<RepaintCallback> target_;
};

namespace {

// Enough thumbnails for the first screen of a large window at the smallest thumbnails.
constexpr std::size_t first_screen_look_ahead = 256;

// The grid's thumbnails of the photos that the first screen shows, from the saved place's photo
// on when it is in this folder, else from the first; in the order shown.
std::vector<ImageKey> first_screen_thumbnails(std::vector<PhotoGroup> photos, bool newest_first,
                                              const std::optional<Resume>& resume) {
    if (photos.empty() || photos.front().files.empty()) return {};
    if (newest_first) std::ranges::reverse(photos);
    std::size_t first = 0;
    if (resume) first = resume_index(*resume, photos.front().files.front().parent_path(), photos).value_or(0);
    std::vector<ImageKey> keys;
    for (std::size_t k = first; k < photos.size() && keys.size() < first_screen_look_ahead; ++k) {
        keys.emplace_back(primary_file(photos[k], false), thumbnail_size);
    }
    return keys;
}

}  // namespace

AppStart start_app(std::optional<std::filesystem::path> folder, std::optional<std::filesystem::path> probe_dir,
                   std::optional<LoadedSettings> loaded) {
    AppStart start;
    start.settings_file = run_settings_file(probe_dir);
    const std::optional<std::filesystem::path> cache_folder = probe_dir ? *probe_dir / "cache" : cache_dir();
    start.loaded = loaded ? std::move(*loaded)
                          : (start.settings_file ? read_settings_file(*start.settings_file) : LoadedSettings{});
    start.folder = folder ? std::move(folder) : start.loaded.settings.last_folder;
    start.repaint = std::make_shared<RepaintRelay>();
    const RepaintCallback repaint([relay = start.repaint] { (*relay)(); });

    // Only the workers keep the cache and the result senders: the results count as closed once
    // every worker has ended, and the cache lives as long as a worker does. Without a cache folder
    // the cache keeps nothing and every image is decoded.
    auto cache = std::make_shared<ThumbnailCache>(cache_folder ? *cache_folder / "v2" : std::filesystem::path(),
                                                  disk_cache_budget);
    // Until the window exists: a start that cannot make it writes nothing.
    hold_stores(*cache);
    start.cache = cache;
    auto results = decode_result_channel();
    auto queue = std::make_shared<DecodeQueue>();
    // The start folder's first screen gets every core until it is made.
    start_decode_workers(cache, queue, results.sender, repaint, start.folder.has_value());
    start.textures.emplace(std::move(results.receiver), queue, TextureBudgets{});
    start.textures->begin_folder();

    // The start folder's first screen is made while the window is made, from the listing in path
    // order at once and then from the final order, which takes over what is made already: into
    // the disk cache, and to the UI, whose first frames then find it uploaded.
    const std::uint64_t generation = start.textures->generation();
    start.engine.emplace(spawn_engine_threads(
        repaint, [queue, generation, newest_first = start.loaded.settings.newest_first,
                  resume = start.loaded.settings.resume](const std::vector<PhotoGroup>& photos) {
            look_ahead(*queue, generation, first_screen_thumbnails(photos, newest_first, resume), true);
        },
        probe_dir ? std::optional(*probe_dir / "moves") : move_records_dir()));
    if (start.folder) start.opening = start.engine->commands.try_send(OpenCommand{*start.folder}).has_value();
    return start;
}

std::unique_ptr<App> new_app(WindowContext& context, AppStart start, bool benchmark_flag,
                             const std::optional<std::filesystem::path>& probe_dir) {
    // The look is always the dark one, whatever the desktop's theme.
    install_style();
    start.repaint->connect(context.repaint_callback());
    // The window is there: what the first screen made goes to the disk cache, beside the frames.
    spawn_detached([cache = std::move(start.cache)] { write_held_stores(*cache); });

    auto app = std::make_unique<App>(std::move(start.engine->commands), std::move(start.engine->replies),
                                     std::move(*start.textures), std::move(start.loaded.settings),
                                     std::move(start.settings_file));
    app->engine_move_stop = std::move(start.engine->move_stop);

    if (probe_dir && benchmark_flag) {
        app->benchmark_state = new_benchmark_state(*probe_dir);
    } else if (probe_dir) {
        app->diagnostic_state = new_diagnostic_state(*probe_dir);
    }

    if (start.opening) {
        expect_open_listing(*app);
        note_command_sent(*app);
    } else if (start.folder) {
        request_open_folder(*app, std::move(*start.folder));
    }
    if (!app->settings_path) app->settings_notice = std::string(no_data_folder_notice);
    if (start.loaded.notice) app->settings_notice = std::move(start.loaded.notice);
    return app;
}

std::unique_ptr<App> new_app(WindowContext& context, std::optional<std::filesystem::path> folder,
                             std::optional<std::filesystem::path> probe_dir, bool benchmark_flag,
                             std::optional<LoadedSettings> loaded) {
    return new_app(context, start_app(std::move(folder), probe_dir, std::move(loaded)), benchmark_flag, probe_dir);
}

void with_probe(App& app, const std::optional<std::string>& session_mode,
                const std::optional<std::filesystem::path>& probe_dir) {
    if (!session_mode || !probe_dir) return;
    app.diagnostic_state.reset();
    app.session_probe = new_session_probe(*session_mode, *probe_dir, app.settings);
}

void filter_frame_input(App& app, WindowContext& context, std::vector<InputEvent>& raw) {
    if (app.diagnostic_state) append_diagnostic_input(app, raw);
    if (!app.viewer_open && !app.editor_open) resize_thumbnails_by_wheel(app, context, raw);
}

void update_frame(App& app, WindowContext& context) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // The frame is cleared in the panel's colour: a background of the panel's own would only paint
    // every pixel of the window once more, which a software renderer pays for in every frame.
    constexpr ImGuiWindowFlags panel_flags =
        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus;
    ImGui::Begin("##central_panel", nullptr, panel_flags);
    ImGui::PopStyleVar(3);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4.0f));
    gallery_frame(app, context);
    ImGui::PopStyleVar();
    ImGui::End();

    if (app.benchmark_state) run_benchmark_step(app, context);
}

void update_hidden_window(App& app, WindowContext& context) {
    drain_engine_replies(app, context);
    app.texture_manager.upload_decoded_images(context.textures(), context.input_time(), TextureManager::resting_slice);
    poll_folder_picker(app);
    poll_file_manager(app);
}

void save_on_exit(App& app) {
    // No photo of a batch starts moving once the close has begun, however long the save takes on
    // a slow disk; the wait for the photo being moved comes with the release.
    if (app.engine_move_stop) (void)app.engine_move_stop->stop(std::chrono::milliseconds::zero());
    if (app.viewer_open && app.selected < app.photos.size() && app.folder) {
        app.settings.resume = Resume{*app.folder, primary_file(app.photos[app.selected], false), app.selected, 0.0f};
    }
    if (app.diagnostic_state) {
        write_diagnostic_close_note(*app.diagnostic_state, app.photos.size(), app.undo_depth, app.viewer_open);
    }
    // A failed save must not stop the program from closing.
    if (app.settings_path) (void)save_settings(app.settings, *app.settings_path);
}

void end_without_window(App& app) {
    save_on_exit(app);
    if (app.engine_move_stop) (void)app.engine_move_stop->stop(exit_move_wait);
}

void drop_app(std::unique_ptr<App> app) {
    if (!app) return;
    // The photo being moved is finished, so that no raw file stays behind its JPEG file; the
    // photos after it stay unsorted where they are. Nothing else is waited for.
    if (app->engine_move_stop) (void)app->engine_move_stop->stop(exit_move_wait);
    // The engine leaves its loop once the only command sender is gone; its workers follow.
    { auto commands = std::move(app->engine_commands); }
    { auto replies = std::move(app->engine_replies); }
    {
        auto photos = std::move(app->photos);
        auto rotations = std::move(app->rotations);
        auto settings = std::move(app->settings);
        auto settings_file = std::move(app->settings_path);
    }
    // Closes the decode queue first: every waiting decode worker wakes and ends.
    { TextureManager textures = std::move(app->texture_manager); }
    {
        auto folder = std::move(app->folder);
        auto notice = std::move(app->notice);
        auto message = std::move(app->status_message);
        auto settings_notice = std::move(app->settings_notice);
    }
    // A picker still showing its dialog is not waited for; its send then fails.
    { auto picker = std::move(app->folder_picker); }
    app.reset();
}

}  // namespace tolvanex
