#include "engine/file_identity.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

std::string file_error(const fs::path& path, std::string_view error) {
    return format_text("{}: {}", path_text(path), error);
}

std::expected<FileIdentity, std::string> read_identity(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(file_error(path, platform::os_error_text(errno)));
    auto nanoseconds = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return FileIdentity{static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
                        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::int64_t file_clock_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool may_keep_result(const FileIdentity& seen, const std::expected<FileIdentity, std::string>& after,
                     std::int64_t started_ns, std::chrono::nanoseconds settle_time) {
    const std::int64_t last_change = std::max(seen.modified_ns, seen.changed_ns);
    return after && *after == seen && last_change < started_ns - settle_time.count();
}

}  // namespace tolvanex
