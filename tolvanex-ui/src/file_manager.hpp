#pragma once
// Showing folders in the file manager (xdg-open). The program neither waits for it nor watches it.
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

}  // namespace tolvanex
