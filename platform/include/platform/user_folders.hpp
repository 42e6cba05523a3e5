#pragma once
// Where per-user data lives, and folders for it that only the user can enter.
#include <expected>
#include <filesystem>
#include <optional>

namespace tolvanex::platform {

namespace fs = std::filesystem;

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config (the home folder from $HOME,
// else from the user database); none when no home folder is known. Touches no file.
std::optional<fs::path> user_config_home();

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache; none when no home folder is known.
std::optional<fs::path> user_cache_home();

// Creates `folder` and every missing parent, each new one with mode 0700. An existing directory
// (also one reached through a link) is fine; anything else in the way fails with its errno.
std::expected<void, int> create_private_directories(const fs::path& folder);

}  // namespace tolvanex::platform
