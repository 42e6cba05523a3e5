#pragma once
// What the program remembers between runs, and `settings.json`, the file that holds it.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/resume.hpp"
#include "shortcuts.hpp"

namespace tolvanex {

// The window's placement as last seen in its normal (not maximized) state.
struct Window {
    std::array<float, 2> position_pixels{};  // outer top-left corner, physical pixels: x, y
    std::array<float, 2> size{};             // inner size, logical points: width, height
    bool maximized = false;
    bool operator==(const Window&) const = default;
};

inline constexpr float default_thumbnail_size = 190.0f;
inline constexpr float min_thumbnail_size = 100.0f;
inline constexpr float max_thumbnail_size = 2400.0f;

struct Settings {
    std::optional<std::filesystem::path> last_folder;
    std::optional<Resume> resume;
    std::optional<Window> window;
    float thumbnail_size = default_thumbnail_size;  // points; within 100 to 2400 once read
    bool inverted = false;                          // mouse buttons swapped: left keeps, right rejects
    bool newest_first = false;
    ShortcutMap shortcuts;
    bool operator==(const Settings&) const = default;
};

// The per-user settings file: settings.json in $LOCALAPPDATA/Tolvanex when that variable is set
// (even empty), else in $XDG_CONFIG_HOME/Tolvanex (~/.config/Tolvanex). None when no home folder
// is known: the program then runs without saving. Reads the environment, touches no file.
std::optional<std::filesystem::path> settings_path();

// What the status line says once when settings_path() has no answer.
inline constexpr std::string_view no_data_folder_notice =
    "No home folder is known: settings and thumbnails will not be saved";

// Reads a settings file. A missing, unreadable or malformed file gives the defaults; so does a
// file that breaks any rule of the format, as a whole (nothing is taken from it), and a file
// larger than 1 MiB, which is not read at all. A path holding a NUL leaves out only its member.
Settings load_settings(const std::filesystem::path& file);

// The same, with what the status line should say about the file: whatever has its name and was
// not read as settings (too large, malformed, a folder), why, and the name under which a save will
// keep it, or that no save can keep it, as every such name is taken.
struct LoadedSettings {
    Settings settings;
    std::optional<std::string> notice;
};
LoadedSettings read_settings_file(const std::filesystem::path& file);

// Removes the temporary files that saves of processes no longer running left beside `file` (a
// kill between the write and the replace), once they are an hour old. Those of running processes
// are kept.
void remove_stale_temporaries(const std::filesystem::path& file);

// The exact text save_settings writes. Paths that are not valid UTF-8 are written as null (a
// resume point holding one is left out whole), and so is a record holding a number that is not
// finite; a thumbnail size that is not finite is written as the default.
std::string settings_text(const Settings& settings);

// What save_settings says instead of writing a file that the next start would refuse to read.
inline constexpr std::string_view settings_too_large = "The settings were not saved: they would take more than 1 MiB";

// Writes `file` through a temporary file beside it and an atomic replace, creating missing
// folders (mode 0700) first. Whatever has the name and does not read as settings is first moved
// aside, never over anything, to "{file}.unreadable" (".unreadable.2" and so on when taken). On
// failure the previous file is unchanged and no temporary file is left; the error is
// "{message} (os error {code})", `settings_too_large`, or "The settings file {} could not be
// kept aside: {message} (os error {code})".
std::expected<void, std::string> save_settings(const Settings& settings, const std::filesystem::path& file);

// For a program that ends at once, from any thread: removes the temporary file of a save still under
// way and lets no later save begin one.
void abandon_settings_saves();

}  // namespace tolvanex
