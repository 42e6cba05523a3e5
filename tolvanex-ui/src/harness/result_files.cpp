/*
 * Writes harness result files through a checked open and a full write loop. The first failure is
 * kept in a process-wide record guarded by a mutex, so unwritten_result can report it later from
 * any thread.
 */
#include "harness/result_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

struct UnwrittenResult {
    std::mutex mutex;
    std::optional<std::string> first;
};

UnwrittenResult& unwritten() {
    static UnwrittenResult record;
    return record;
}

}  // namespace

std::expected<int, int> open_result_file(const std::filesystem::path& file) {
    // No link is followed: the probe directory is ours, a planted link there is not. Nothing is
    // emptied before it is known to be a regular file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return std::unexpected(errno);
    struct stat metadata {};
    int error = 0;
    if (::fstat(fd, &metadata) != 0) {
        error = errno;
    } else if (!S_ISREG(metadata.st_mode)) {
        error = EINVAL;
    } else if (metadata.st_nlink > 1) {
        error = EMLINK;  // a hard link planted here would let the write reach a file elsewhere
    } else if (::ftruncate(fd, 0) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

std::expected<void, std::string> write_result_file(const std::filesystem::path& probe_dir, std::string_view name,
                                                   std::string_view text) {
    const std::filesystem::path file = probe_dir / name;
    int error = 0;
    if (const auto opened = open_result_file(file); !opened) {
        error = opened.error();
    } else {
        std::size_t done = 0;
        // Short writes continue from the written offset. EINTR retries, and a write of zero bytes
        // is treated as EIO so the loop cannot spin.
        while (done < text.size() && error == 0) {
            const ssize_t n = ::write(*opened, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n == 0) error = EIO;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        // A close error is reported only when the writes succeeded, so the first error is the one
        // reported.
        if (::close(*opened) != 0 && error == 0) error = errno;
    }
    if (error == 0) return {};
    std::string reason = format_text("Cannot write {}: {}", path_text(file), platform::os_error_text(error));
    UnwrittenResult& record = unwritten();
    std::lock_guard lock(record.mutex);
    // Only the first failure is kept here; later ones are still returned to their callers.
    if (!record.first) record.first = reason;
    return std::unexpected(std::move(reason));
}

std::optional<std::string> unwritten_result() {
    UnwrittenResult& record = unwritten();
    std::lock_guard lock(record.mutex);
    return record.first;
}

void remove_stale_results(const std::filesystem::path& probe_dir, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        std::error_code ignored;
        // A missing file does nothing, and any other failure is ignored through the error_code
        // overload, which does not throw.
        std::filesystem::remove(probe_dir / name, ignored);
    }
}

}  // namespace tolvanex
