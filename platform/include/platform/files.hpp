#pragma once
// The file-system services the program uses, behind one small interface so that tests can
// inject failures that root cannot provoke with file modes. Errors are errno values.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvanex::platform {

namespace fs = std::filesystem;

struct FileStat {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // last-write time, nanoseconds since the Unix epoch
    bool is_directory = false;
    bool is_regular = false;
};

// Why a move failed: the errno of the failed step and, when the link fallback's clean-up failed
// too, the errno of that clean-up: a second hard link to the file then remains at the target.
struct MoveError {
    int code = 0;
    int leftover_link_code = 0;  // 0: nothing was left behind
};

// Why a listing failed: it could not be started, or a later entry could not be read.
struct ListError {
    enum class Stage { opening, reading } stage;
    int code;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Names of the regular files directly inside `dir`; directories, links, FIFOs, sockets and
    // devices are left out.
    virtual std::expected<std::vector<std::string>, ListError> list_regular_files(const fs::path& dir) = 0;
    // The absolute path with every link resolved.
    virtual std::expected<fs::path, int> canonical(const fs::path& path) = 0;
    // Metadata of `path`, links followed.
    virtual std::expected<FileStat, int> stat(const fs::path& path) = 0;
    // Metadata of the entry named `path` itself: a link is not followed (and is neither a
    // directory nor a regular file).
    virtual std::expected<FileStat, int> link_stat(const fs::path& path) = 0;
    // Whether anything has the name `path`: a link of any kind counts, whether it resolves or not.
    virtual std::expected<bool, int> name_taken(const fs::path& path) = 0;
    // Creates one folder; never its parents.
    virtual std::expected<void, int> make_directory(const fs::path& path) = 0;
    virtual std::expected<void, int> remove_directory(const fs::path& path) = 0;
    // Moves a file and never replaces an existing one at `to`.
    virtual std::expected<void, MoveError> move_no_replace(const fs::path& from, const fs::path& to) = 0;
};

// The system calls of the link fallback; tests put failing ones in, since root cannot make
// unlink fail through file modes.
struct LinkCalls {
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
};
LinkCalls system_link_calls();

// The fallback of move_no_replace for file systems without RENAME_NOREPLACE: a hard link,
// then removal of the source (the link is removed again when that fails).
std::expected<void, MoveError> move_by_link(const fs::path& from, const fs::path& to,
                                            const LinkCalls& calls = system_link_calls());

// The real file system of this machine.
FileSystem& system_file_system();

// The file system every module uses: the real one unless a test has put another in place.
FileSystem& files();

// Puts `replacement` in place of the current file system for its lifetime. For tests only:
// install it before any thread that uses files() is started.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& replacement);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

// FILETIME-style count of 100-nanosecond intervals since 1601-01-01 UTC.
std::uint64_t filetime_from_unix_ns(std::int64_t unix_ns);

}  // namespace tolvanex::platform
