/*
 * Reads file identities from stat results and decides whether a result computed from a file may be
 * remembered. FolderIdentities keeps a path-only handle of one folder and looks up files lying
 * directly in it by name relative to that handle, falling back to the whole path otherwise;
 * unmoved checks that the folder's path still leads to the same device and inode. The settle
 * checks compare the later of a file's last-write and status-change times with a start time taken
 * from the system clock.
 */
#include "engine/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

std::string file_error(const fs::path& path, std::string_view error) {
    return format_text("{}: {}", path_text(path), error);
}

namespace {

FileIdentity identity_of(const struct stat& st) {
    // Seconds and nanoseconds become one count of nanoseconds since the epoch; e.g. 2 s and 5 ns
    // give 2000000005.
    auto nanoseconds = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return FileIdentity{static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
                        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::expected<FileIdentity, std::string> read_identity(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(file_error(path, platform::os_error_text(errno)));
    return identity_of(st);
}

FolderIdentities::FolderIdentities(const fs::path& folder) : prefix_(folder.native() + "/") {
    // Only a handle for resolving names is opened, not one for reading, and close-on-exec keeps it
    // out of child processes.
    fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        device_ = static_cast<std::uint64_t>(st.st_dev);
        inode_ = static_cast<std::uint64_t>(st.st_ino);
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderIdentities::~FolderIdentities() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<FileIdentity, std::string> FolderIdentities::read(const fs::path& path) const {
    const std::string_view text = path.native();
    const std::string_view name = text.starts_with(prefix_) ? text.substr(prefix_.size()) : std::string_view{};
    // A path outside the folder, the folder itself, or a file in a subfolder (a slash remains, as
    // in "keep/a.jpg") is read by its whole path.
    if (fd_ < 0 || name.empty() || name.find('/') != std::string_view::npos) return read_identity(path);
    struct stat st;
    // The name ends where the path does, so its bytes are followed by the path's terminating 0.
    if (::fstatat(fd_, name.data(), &st, 0) != 0) return std::unexpected(file_error(path, platform::os_error_text(errno)));
    return identity_of(st);
}

bool FolderIdentities::unmoved() const {
    // With no handle every read went by whole path, so nothing read through a handle can disagree.
    if (fd_ < 0) return true;
    struct stat st;
    return ::stat(prefix_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device_ &&
           static_cast<std::uint64_t>(st.st_ino) == inode_;
}

std::int64_t file_clock_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool settled_before(const FileIdentity& seen, std::int64_t started_ns, std::chrono::nanoseconds settle_time) {
    // Either time counts; e.g. with settle_time 2 s and a start at 10 s, a file last changed at
    // 7.9 s is settled and one changed at 8 s is not.
    return std::max(seen.modified_ns, seen.changed_ns) < started_ns - settle_time.count();
}

bool may_keep_result(const FileIdentity& seen, const std::expected<FileIdentity, std::string>& after,
                     std::int64_t started_ns, std::chrono::nanoseconds settle_time) {
    return after && *after == seen && settled_before(seen, started_ns, settle_time);
}

}  // namespace tolvanex
