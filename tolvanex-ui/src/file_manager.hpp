#pragma once
// Showing folders in the file manager (xdg-open). The program does not wait for it; only a launcher
// that ends with a failure is reported, in a later frame.
#include <filesystem>
#include <optional>
#include <string>

namespace tolvanex {

struct App;

// Starts the file manager on `folder`, made absolute, as its one argument. None, or the status
// message "Could not open folder: {}" when it cannot be started.
std::optional<std::string> launch_file_manager(const std::filesystem::path& folder);

// Shows the sub-folder "keep" (which = 0) or "rejected" (which = 1) of `folder` in the file manager.
// None when that worked or no folder is open; else the status message: the failed start, or
// "{} is not available yet. Sort a photo into this folder first." while the sub-folder is not a folder.
std::optional<std::string> launch_sort_folder(const std::optional<std::filesystem::path>& folder, int which);

// The App's side of the two: a message replaces the status line's.
void open_in_file_manager(App& app, std::filesystem::path folder);
void open_sort_folder(App& app, int which);

// The latest launcher that ended with a failure since the last call, as the status message "The
// file manager could not open {path} (exit {code})"; none when there was none.
std::optional<std::string> take_file_manager_failure();
// The same for the App, once a frame: the message replaces the status line's.
void poll_file_manager(App& app);

}  // namespace tolvanex
