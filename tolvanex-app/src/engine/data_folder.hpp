#pragma once
// Where the program keeps its settings and its disk thumbnail cache. Both read the environment
// on every call and touch no file. Never the shared temporary directory: another user could
// plant files or links there.
#include <filesystem>
#include <optional>

namespace tolvanex {

// $LOCALAPPDATA/Tolvanex when the variable is set (even empty), else the user's configuration
// folder ($XDG_CONFIG_HOME or ~/.config) plus "Tolvanex"; none when no home folder is known.
std::optional<std::filesystem::path> settings_dir();

// $LOCALAPPDATA/Tolvanex/cache when the variable is set, else the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache) plus "Tolvanex", where backups do not look; none when no home
// folder is known.
std::optional<std::filesystem::path> cache_dir();

// Where the engine keeps its notes of moves under way: "moves" in the folder of the settings;
// none when no home folder is known.
std::optional<std::filesystem::path> move_records_dir();

}  // namespace tolvanex
