/*
 * Wraps a read-only descriptor for a regular file together with its size and modification time,
 * and reads from it by absolute offset. read_at loops over pread. ByteReader (random reads in a
 * range starting at base_) and FileStream (sequential reads) put a small window in front of
 * read_at, so many tiny nearby reads cost few system calls.
 */
#include "platform/photo_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolvanex::platform {

std::expected<PhotoFile, int> PhotoFile::open(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; anything that is not a regular file is
    // then refused with EISDIR or EINVAL.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int code = errno;
        close(fd);
        return std::unexpected(code);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
    const std::int64_t modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return PhotoFile(fd, static_cast<std::uint64_t>(st.st_size), modified);
}

PhotoFile::PhotoFile(PhotoFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), modified_ns_(other.modified_ns_) {}

PhotoFile& PhotoFile::operator=(PhotoFile&& other) noexcept {
    // The self check keeps the descriptor from being closed and then taken back.
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        modified_ns_ = other.modified_ns_;
    }
    return *this;
}

PhotoFile::~PhotoFile() {
    if (fd_ >= 0) close(fd_);
}

// Retries after EINTR and after short reads, so it returns fewer bytes than asked only at end of
// file.
std::expected<std::size_t, int> PhotoFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::expected<void, int> PhotoFile::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    const auto n = read_at(offset, out);
    if (!n) return std::unexpected(n.error());
    // Reaching end of file early is reported as EIO.
    if (*n != out.size()) return std::unexpected(EIO);
    return {};
}

bool ByteReader::read(std::uint64_t offset, std::span<std::uint8_t> out) {
    // offset is checked first so that size_ - offset cannot wrap. Reads larger than the window go
    // straight to the file.
    if (offset > size_ || out.size() > size_ - offset) return false;
    if (out.empty()) return true;
    if (out.size() > window_size) return file_->read_exact_at(base_ + offset, out).has_value();
    // A miss refills the window from offset with up to window_size bytes or the rest of the range,
    // and a read shorter than needed fails without changing the window. For a window holding [100,
    // 164), 8 bytes at 160 miss, and the window restarts at 160.
    const bool inside = offset >= window_offset_ && offset + out.size() <= window_offset_ + window_length_;
    if (!inside) {
        const std::size_t fill = static_cast<std::size_t>(std::min<std::uint64_t>(window_size, size_ - offset));
        const auto n = file_->read_at(base_ + offset, std::span(window_.data(), fill));
        if (!n || *n < out.size()) return false;
        window_offset_ = offset;
        window_length_ = *n;
    }
    std::memcpy(out.data(), window_.data() + (offset - window_offset_), out.size());
    return true;
}

FileStream::FileStream(const PhotoFile& file, std::uint64_t begin, std::uint64_t end)
    : file_(file), position_(begin), end_(std::min(end, file.size())) {}

std::expected<std::size_t, int> FileStream::read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size() && position_ < end_) {
        const std::uint64_t left_in_range = end_ - position_;
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, left_in_range));
        // Bytes already in the window are used first. Large reads with nothing buffered bypass it,
        // and smaller ones refill it from position_ and loop to copy. A zero-byte read ends the
        // loop, returning what was gathered so far.
        if (position_ >= window_offset_ && position_ < window_offset_ + window_length_) {
            const std::size_t n = std::min<std::size_t>(wanted, window_offset_ + window_length_ - position_);
            std::memcpy(out.data() + done, window_.data() + (position_ - window_offset_), n);
            done += n;
            position_ += n;
            continue;
        }
        if (wanted >= window_size) {
            const auto n = file_.read_at(position_, out.subspan(done, wanted));
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            done += *n;
            position_ += *n;
            continue;
        }
        const std::size_t fill = static_cast<std::size_t>(std::min<std::uint64_t>(window_size, left_in_range));
        const auto n = file_.read_at(position_, std::span(window_.data(), fill));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        window_offset_ = position_;
        window_length_ = *n;
    }
    return done;
}

}  // namespace tolvanex::platform
