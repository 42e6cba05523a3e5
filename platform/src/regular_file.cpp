/*
 * Opens a path for reading and accepts it only if it is a regular file, returning the descriptor
 * inside a closing owner together with the file's size. The read helpers then loop over read(2) on
 * such a descriptor until the buffer is full or the file ends.
 */
#include "platform/regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace tolvanex::platform {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) close(fd_);
}

// The self-check keeps a self-move from closing the descriptor it is about to keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::expected<OpenedFile, std::string> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check below then
    // rejects.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(os_error_text(errno));
    struct stat st;
    // Checking the open descriptor, not the path again, means the check and later reads concern
    // one file; every early return closes it through UniqueFd.
    if (fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Not a regular file"));
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// Returns the bytes read, fewer than `length` only at end of file, or -1 on an error, losing any
// bytes already read.
long read_some(int fd, void* out, std::size_t length) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = read(fd, bytes + done, length - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

bool read_exact(int fd, void* out, std::size_t length) {
    return read_some(fd, out, length) == static_cast<long>(length);
}

}  // namespace tolvanex::platform
