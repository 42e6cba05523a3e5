#include "harness/result_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tolvanex {

void write_result_file(const std::filesystem::path& probe_dir, std::string_view name, std::string_view text) {
    const std::filesystem::path file = probe_dir / name;
    // No link is followed: the probe directory is ours, a planted link there is not.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void remove_stale_results(const std::filesystem::path& probe_dir, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        std::error_code ignored;
        std::filesystem::remove(probe_dir / name, ignored);
    }
}

}  // namespace tolvanex
