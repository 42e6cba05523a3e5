/*
 * Turns the program's arguments into launch options, looking only at the first: an option word
 * followed by at least two more arguments takes them as the folder and the probe directory.
 * window_record_file then picks the settings file for the window's placement from which of those
 * options were set.
 */
#include "command_line.hpp"

#include <array>

namespace tolvanex {

namespace {

constexpr std::array<std::string_view, 3> session_options{"--session-restore", "--session-store", "--session-other"};

bool is_session_option(std::string_view word) {
    for (std::string_view option : session_options) {
        if (word == option) return true;
    }
    return false;
}

}  // namespace

std::expected<LaunchOptions, std::string> parse_arguments(std::span<const std::string> arguments) {
    LaunchOptions options;
    if (arguments.empty()) return options;
    const std::string& first = arguments[0];
    options.benchmark_flag = first == "--benchmark";
    const bool session = is_session_option(first);
    const bool harness = options.benchmark_flag || session || first == "--diagnostic";
    // For example, "--diagnostic a b c" gives folder a and probe directory b; "c" is ignored.
    if (harness && arguments.size() >= 3) {
        options.folder = std::filesystem::path(arguments[1]);
        options.probe_dir = std::filesystem::path(arguments[2]);
        if (session) options.session_mode = first;
        return options;
    }
    // Only a session option fails when short; "--benchmark x" falls through and opens a folder
    // named "--benchmark".
    if (session) return std::unexpected(std::string(missing_probe_directory));
    // A plain folder, or an option word without its probe directory: then the word is the folder.
    options.folder = std::filesystem::path(first);
    return options;
}

std::optional<std::filesystem::path> window_record_file(const LaunchOptions& options) {
    // Without a probe directory there is no harness mode, so the user's own settings file holds
    // the window record.
    if (!options.probe_dir) return settings_path();
    if (options.session_mode) return *options.probe_dir / "settings.json";
    return std::nullopt;
}

}  // namespace tolvanex
