#include "engine/data_folder.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/user_folders.hpp"

namespace tolvanex {

namespace fs = std::filesystem;

namespace {

fs::path base_folder() {
    if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr) return fs::path(local);
    if (auto data_home = platform::user_data_home()) return *data_home;
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    return error ? fs::path("/tmp") : temp;
}

}  // namespace

fs::path data_dir() { return base_folder() / "Tolvanex"; }

fs::path cache_dir() { return data_dir() / "cache"; }

}  // namespace tolvanex
