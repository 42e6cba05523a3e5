#pragma once
// The program's arguments turned into what the window is started with.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace tolvanex {

struct LaunchOptions {
    std::optional<std::filesystem::path> folder;     // to open at start; none: the saved last folder
    std::optional<std::filesystem::path> probe_dir;  // the probe directory of a harness mode
    std::optional<std::string> session_mode;         // "--session-restore", "--session-store" or "--session-other"
    std::optional<Window> saved_window;              // the placement to restore
    bool benchmark_flag = false;                     // the first argument was "--benchmark"
};

// The fatal text of a session option that came without a probe directory.
inline constexpr std::string_view missing_probe_directory = "probe directory";

// The arguments after the program's name. Only the first is ever taken as an option, compared
// byte for byte; an option word with fewer than three arguments is a folder name, except a
// session option, which gives the fatal text. `saved_window` is left empty (window_record_file).
std::expected<LaunchOptions, std::string> parse_arguments(std::span<const std::string> arguments);

// The settings file whose window record the window is placed by: the probe directory's
// settings.json for a session probe, none for the other harness modes, else settings_path().
std::optional<std::filesystem::path> window_record_file(const LaunchOptions& options);

}  // namespace tolvanex
