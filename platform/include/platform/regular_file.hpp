#pragma once
// Reading files that must be regular files: a FIFO, device or folder under a photo's or a cache
// file's name is refused before anything is read, so that nothing blocks or reads forever.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tolvanex::platform {

// Owns a file descriptor and closes it.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    // Gives the descriptor up, for a caller that closes it itself to see the close's error.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens `path` (links followed) for reading, without blocking on it; the error is the system's
// error text, or "Not a regular file".
std::expected<OpenedFile, std::string> open_regular_file(const std::filesystem::path& path);

// Reads exactly `length` bytes, or fails (an error or the end of the file came first).
bool read_exact(int fd, void* out, std::size_t length);

// Reads up to `length` bytes, fewer only at the end of the file; -1 on an error.
long read_some(int fd, void* out, std::size_t length);

}  // namespace tolvanex::platform
