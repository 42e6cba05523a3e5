/*
 * Places the settings and cache folders under LOCALAPPDATA when it is set, else under the
 * platform's user configuration or cache home. Move records always sit inside whichever settings
 * folder was chosen.
 */
#include "engine/data_folder.hpp"

#include <cstdlib>

#include "platform/user_folders.hpp"

namespace tolvanex {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> local_app_data() {
    if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr) return fs::path(local) / "Tolvanex";
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> settings_dir() {
    if (auto local = local_app_data()) return local;
    if (auto config = platform::user_config_home()) return *config / "Tolvanex";
    return std::nullopt;
}

std::optional<fs::path> cache_dir() {
    // Under LOCALAPPDATA the cache nests inside the settings folder. Under the fallbacks it is a
    // separate tree.
    if (auto local = local_app_data()) return *local / "cache";
    if (auto cache = platform::user_cache_home()) return *cache / "Tolvanex";
    return std::nullopt;
}

std::optional<fs::path> move_records_dir() {
    if (auto settings = settings_dir()) return *settings / "moves";
    return std::nullopt;
}

}  // namespace tolvanex
