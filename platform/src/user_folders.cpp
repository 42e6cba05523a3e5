/*
 * Finds the user's configuration and cache folders from the XDG variables, else under the home
 * folder. The home folder comes from HOME, else from the password database. It also creates a
 * folder chain one component at a time with owner-only permissions.
 */
#include "platform/user_folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolvanex::platform {

namespace {

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    // sysconf gives -1 when no limit is known; 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    // An error, such as a buffer too small for the entry, and a missing entry both give no home.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
    if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return fs::path(found->pw_dir);
}

}  // namespace

std::optional<fs::path> user_config_home() {
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') return fs::path(config);
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / ".config";
}

// As for configuration: only an absolute XDG_CACHE_HOME counts.
std::optional<fs::path> user_cache_home() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') return fs::path(cache);
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / ".cache";
}

// Creates each prefix in turn with mode 0700 as masked by the umask. For "/a/b" it tries "/",
// "/a", then "/a/b". Components that already exist are accepted as they are if they are
// directories, and their modes are left alone.
std::expected<void, int> create_private_directories(const fs::path& folder) {
    fs::path partial;
    for (const fs::path& component : folder) {
        partial /= component;
        if (mkdir(partial.c_str(), 0700) == 0) continue;
        // errno is saved before stat can overwrite it.
        const int code = errno;
        struct stat st;
        if (code != EEXIST) return std::unexpected(code);
        // stat follows symbolic links, so a link to a directory is accepted.
        if (::stat(partial.c_str(), &st) != 0) return std::unexpected(errno);
        if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    }
    return {};
}

}  // namespace tolvanex::platform
