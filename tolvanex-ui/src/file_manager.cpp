#include "file_manager.hpp"

#include <sys/wait.h>

#include <mutex>
#include <utility>

#include "app.hpp"
#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "common/threads.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tolvanex {

namespace fs = std::filesystem;

namespace {

// What the reaping threads leave for the UI thread: the latest failure only.
struct LaunchFailure {
    std::mutex mutex;
    std::optional<std::string> message;
};

LaunchFailure& launch_failure() {
    static LaunchFailure failure;
    return failure;
}

}  // namespace

std::optional<std::string> launch_file_manager(const fs::path& folder) {
    std::error_code error;
    // An absolute path never starts with "-", so no folder name can read as an option.
    const fs::path absolute = fs::absolute(folder, error);
    if (error) return format_text("Could not open folder: {}", platform::os_error_text(error.value()));
    auto started = platform::start_process({"xdg-open", absolute.string()}, false);
    if (!started) return format_text("Could not open folder: {}", platform::os_error_text(started.error()));
    // Nobody waits for the launcher; a thread of its own reaps it so that no zombie is left, and
    // tells the UI when it failed.
    spawn_detached([pid = started->pid, shown = path_text(absolute)] {
        const auto status = platform::reap_process(pid);
        if (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) return;
        LaunchFailure& failure = launch_failure();
        std::lock_guard lock(failure.mutex);
        failure.message =
            WIFSIGNALED(*status)
                ? format_text("The file manager was ended by signal {} while opening {}", WTERMSIG(*status), shown)
                : format_text("The file manager could not open {} (exit {})", shown, WEXITSTATUS(*status));
    });
    return std::nullopt;
}

std::optional<std::string> take_file_manager_failure() {
    LaunchFailure& failure = launch_failure();
    std::lock_guard lock(failure.mutex);
    return std::exchange(failure.message, std::nullopt);
}

void poll_file_manager(App& app) {
    if (auto message = take_file_manager_failure()) app.status_message = std::move(message);
}

std::optional<std::string> launch_sort_folder(const std::optional<fs::path>& folder, int which) {
    if (!folder) return std::nullopt;
    const fs::path sub_folder = *folder / (which == 0 ? "keep" : "rejected");
    const auto metadata = platform::files().stat(sub_folder);
    if (!metadata || !metadata->is_directory) {
        return format_text("{} is not available yet. Sort a photo into this folder first.", path_text(sub_folder));
    }
    return launch_file_manager(sub_folder);
}

void open_in_file_manager(App& app, fs::path folder) {
    if (auto message = launch_file_manager(folder)) app.status_message = std::move(message);
}

void open_sort_folder(App& app, int which) {
    if (auto message = launch_sort_folder(app.folder, which)) app.status_message = std::move(message);
}

}  // namespace tolvanex
