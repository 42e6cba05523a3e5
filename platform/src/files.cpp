/*
 * Implements FileSystem on POSIX calls, each failure returned as the errno read right after the
 * call that failed. files() hands out the real instance unless a ScopedFileSystem has set a plain,
 * unsynchronised pointer. Scopes restore the pointer they found, so nested ones must end in
 * reverse order. A move first tries renameat2 with RENAME_NOREPLACE and falls back to a hard link
 * only when the flag itself is refused.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvanex::platform {

namespace {

// Lets unique_ptr close the directory stream on every return path.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

FileStat file_stat(const struct stat& st) {
    FileStat result;
    result.size = static_cast<std::uint64_t>(st.st_size);
    // Example: 2 s and 5 ns give 2000000005.
    result.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    result.is_directory = S_ISDIR(st.st_mode);
    result.is_regular = S_ISREG(st.st_mode);
    return result;
}

class SystemFileSystem final : public FileSystem {
public:
    std::expected<std::vector<std::string>, ListError> list_regular_files(const fs::path& dir) override {
        std::unique_ptr<DIR, DirCloser> handle(opendir(dir.c_str()));
        if (!handle) return std::unexpected(ListError{ListError::Stage::opening, errno});
        const int dir_fd = dirfd(handle.get());
        std::vector<std::string> names;
        for (;;) {
            // readdir returns null both at the end and on an error; only an errno changed from 0
            // tells them apart.
            errno = 0;
            const dirent* entry = readdir(handle.get());
            if (entry == nullptr) {
                if (errno != 0) return std::unexpected(ListError{ListError::Stage::reading, errno});
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // DT_LNK entries are left out even when they point at regular files.
            bool regular = entry->d_type == DT_REG;
            if (entry->d_type == DT_UNKNOWN) {
                // Some file systems do not fill the type in: ask, without following links.
                struct stat st;
                // An entry that fstatat cannot examine, for one removed meanwhile, is skipped as
                // not regular rather than failing the listing.
                regular = fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            }
            if (regular) names.emplace_back(name);
        }
        return names;
    }

    std::expected<fs::path, int> canonical(const fs::path& path) override {
        // realpath with a null buffer allocates the result, which must be released with free.
        std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) return std::unexpected(errno);
        return fs::path(resolved.get());
    }

    std::expected<FileStat, int> stat(const fs::path& path) override {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
        return file_stat(st);
    }

    std::expected<FileStat, int> link_stat(const fs::path& path) override {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
        return file_stat(st);
    }

    std::expected<bool, int> name_taken(const fs::path& path) override {
        struct stat st;
        // lstat makes a dangling link count as taken. Errors other than ENOENT, such as EACCES or
        // ENOTDIR, are reported rather than taken as a free name.
        if (::lstat(path.c_str(), &st) == 0) return true;
        if (errno == ENOENT) return false;
        return std::unexpected(errno);
    }

    std::expected<void, int> make_directory(const fs::path& path) override {
        // The umask narrows mode 0777; an existing entry gives EEXIST.
        if (mkdir(path.c_str(), 0777) != 0) return std::unexpected(errno);
        return {};
    }

    std::expected<void, int> remove_directory(const fs::path& path) override {
        if (rmdir(path.c_str()) != 0) return std::unexpected(errno);
        return {};
    }

    std::expected<void, MoveError> move_no_replace(const fs::path& from, const fs::path& to) override {
        // Renaming and the flag check happen in one call, so no other process can slip a file in
        // between.
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        const int code = errno;
        // These three codes mean the flag is unsupported here. Any other code, EEXIST for a taken
        // target among them, is returned with no leftover link.
        if (code != EINVAL && code != ENOSYS && code != ENOTSUP) return std::unexpected(MoveError{code});
        return move_by_link(from, to);
    }
};

// Null means the real file system.
FileSystem* current = nullptr;

}  // namespace

LinkCalls system_link_calls() { return LinkCalls{::link, ::unlink}; }

std::expected<void, MoveError> move_by_link(const fs::path& from, const fs::path& to, const LinkCalls& calls) {
    // link() itself refuses an existing target, so nothing is ever replaced.
    if (calls.link(from.c_str(), to.c_str()) != 0) return std::unexpected(MoveError{errno});
    // After link the file has two names. If removing the source fails, the new name is removed to
    // undo the move; if that fails too, both remain and its errno is recorded.
    if (calls.unlink(from.c_str()) != 0) {
        // errno is captured before the second unlink can overwrite it.
        MoveError error{errno};
        if (calls.unlink(to.c_str()) != 0) error.leftover_link_code = errno;
        return std::unexpected(error);
    }
    return {};
}

FileSystem& system_file_system() {
    // A function-local static, built on first use with thread-safe initialisation.
    static SystemFileSystem instance;
    return instance;
}

FileSystem& files() { return current != nullptr ? *current : system_file_system(); }

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement) : previous_(current) { current = &replacement; }

ScopedFileSystem::~ScopedFileSystem() { current = previous_; }

std::uint64_t filetime_from_unix_ns(std::int64_t unix_ns) {
    // There are 11644473600 seconds between the 1601 and 1970 epochs and 10^7 ticks a second. Unix
    // 0 gives 116444736000000000; times before 1601 clamp to 0, and the division truncates toward
    // zero.
    constexpr std::int64_t seconds_1601_to_1970 = 11'644'473'600;
    const std::int64_t ticks = seconds_1601_to_1970 * 10'000'000 + unix_ns / 100;
    return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

}  // namespace tolvanex::platform
