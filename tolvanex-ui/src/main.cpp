// The program's entry: the arguments, the saved placement, the window and the App in it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app.hpp"
#include "close_signals.hpp"
#include "command_line.hpp"
#include "folder_picker.hpp"
#include "harness/result_files.hpp"
#include "settings/settings.hpp"
#include "window/icon.hpp"
#include "window/monitors.hpp"
#include "window/run_window.hpp"

namespace tolvanex {
namespace {

[[noreturn]] void fatal_stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// The toolkit's view of the App.
class AppWindow final : public WindowApp {
public:
    explicit AppWindow(std::unique_ptr<App> app) : app_(std::move(app)) {}
    ~AppWindow() override {
        drop_app(std::move(app_));
        wake_on_close_signal(nullptr);
    }

    void filter_input(WindowContext& context, std::vector<InputEvent>& raw) override {
        filter_frame_input(*app_, context, raw);
    }
    void update(WindowContext& context) override {
        update_frame(*app_, context);
        // A close signal closes the window after this frame, as a close request would.
        if (close_signal() != 0) context.send(CloseCommand{});
    }
    void update_hidden(WindowContext& context) override {
        update_hidden_window(*app_, context);
        if (close_signal() != 0) context.send(CloseCommand{});
    }
    void save_on_exit() override { tolvanex::save_on_exit(*app_); }
    void display_lost() override {
        end_without_window(*app_);
        end_folder_picker();
    }

private:
    std::unique_ptr<App> app_;
};

std::unique_ptr<WindowApp> create_app(CreationContext& creation, LaunchOptions options, AppStart start) {
    if (options.saved_window) {
        const Window& saved = *options.saved_window;
        restore_window_placement(creation.window,
                                 SavedPlacement{saved.position_pixels[0], saved.position_pixels[1], saved.size[0],
                                                saved.size[1]},
                                 saved.maximized);
    } else if (window_record_file(options)) {  // the harness modes keep the toolkit's placement
        place_default_window(creation.window);
    }
    std::unique_ptr<App> app = new_app(creation.context, std::move(start), options.benchmark_flag, options.probe_dir);
    with_probe(*app, options.session_mode, options.probe_dir);
    wake_on_close_signal(creation.context.repaint_callback());
    return std::make_unique<AppWindow>(std::move(app));
}

int run(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parse_arguments(arguments);
    if (!parsed) fatal_stop(parsed.error());
    LaunchOptions options = std::move(*parsed);
    // The settings file is read once, here: the window record before the window exists, the rest
    // for the App.
    LoadedSettings loaded;
    if (const auto settings_file = run_settings_file(options.probe_dir)) {
        remove_stale_temporaries(*settings_file);
        loaded = read_settings_file(*settings_file);
    }
    if (window_record_file(options)) options.saved_window = loaded.settings.window;

    auto icon = decode_window_icon();
    if (!icon) fatal_stop("embedded icon: " + icon.error());
    WindowOptions window{"Tolvanex",      std::move(*icon), default_inner_width,     default_inner_height,
                         min_inner_width, min_inner_height, !options.benchmark_flag};

    // The folder is opened, and its first thumbnails made, while the toolkit makes the window.
    AppStart start = start_app(std::move(options.folder), options.probe_dir, std::move(loaded));
    const auto result = run_window(window, [options = std::move(options), start = std::move(start)](
                                               CreationContext& creation) mutable {
        return create_app(creation, std::move(options), std::move(start));
    });
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace tolvanex

int main(int argc, char** argv) {
    // Before any thread starts: every thread inherits the blocked close signals. A close that takes
    // too long ends with the dialog, which would outlive the program, and without a half-written
    // settings file.
    tolvanex::watch_close_signals([] {
        tolvanex::end_folder_picker();
        tolvanex::abandon_settings_saves();
    });
    int code = tolvanex::run(argc, argv);
    // A harness run whose verdict could not be written has no result: it must not end as a pass.
    if (const auto unwritten = tolvanex::unwritten_result(); unwritten && code == 0) {
        std::fprintf(stderr, "%s\n", unwritten->c_str());
        code = 1;
    }
    // The folder dialog is a process of its own: it would outlive the program.
    tolvanex::end_folder_picker();
    // Detached workers may still be decoding or showing a dialog: leave without static
    // destructors racing them; after a close signal, by that signal.
    std::fflush(stdout);
    std::fflush(stderr);
    tolvanex::end_by_close_signal();
    std::_Exit(code);
}
