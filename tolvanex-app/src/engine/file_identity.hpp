#pragma once
// What the file system tells of a file, for remembering results computed from its contents.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanex {

namespace fs = std::filesystem;

// What the file system tells of a file (links followed). While it stays equal, so does the
// content, as far as the file system can tell: the status-change time also moves on a chmod
// and when someone sets the last-write time back.
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// An error about one file, naming it: "{path}: {error}".
std::string file_error(const fs::path& path, std::string_view error);

// The file's identity, or the error text of the failed metadata query.
std::expected<FileIdentity, std::string> read_identity(const fs::path& path);

// The identity when it could be read.
inline std::optional<FileIdentity> known(const std::expected<FileIdentity, std::string>& identity) {
    return identity ? std::optional(*identity) : std::nullopt;
}

// Reads the identities of the files of one folder through an open handle of it, so that each
// query resolves only the file's own name; a file elsewhere is read by its whole path.
class FolderIdentities {
public:
    explicit FolderIdentities(const fs::path& folder);
    ~FolderIdentities();
    FolderIdentities(const FolderIdentities&) = delete;
    FolderIdentities& operator=(const FolderIdentities&) = delete;

    // As read_identity.
    std::expected<FileIdentity, std::string> read(const fs::path& path) const;

    // Whether the folder's path still leads to the folder that was opened: results read through
    // the handle and through the paths then concern the same files.
    bool unmoved() const;

private:
    std::string prefix_;  // the folder's path and a separator
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// The time now, as the file system stamps files.
std::int64_t file_clock_now_ns();

// Whether the file's last change, as `seen`, lies more than `settle_time` before `started_ns`.
bool settled_before(const FileIdentity& seen, std::int64_t started_ns, std::chrono::nanoseconds settle_time);

// Whether a result computed from the file, begun at `started_ns` while the file had the identity
// `seen`, may be kept: the file was unchanged afterwards (`after`), and its last change lies more
// than `settle_time` before the start, so that any later write is stamped differently even on a
// file system with coarse timestamps (2 s on FAT).
bool may_keep_result(const FileIdentity& seen, const std::expected<FileIdentity, std::string>& after,
                     std::int64_t started_ns, std::chrono::nanoseconds settle_time);

}  // namespace tolvanex
