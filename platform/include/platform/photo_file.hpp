#pragma once
// A photo file opened for reading: open(O_RDONLY | O_NONBLOCK | O_CLOEXEC), then checked with
// fstat to be a regular file before anything is read, so that a FIFO or a device never blocks
// or feeds a decoder. Errors are errno values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace tolvanex::platform {

namespace fs = std::filesystem;

class PhotoFile {
public:
    // EISDIR for a directory, EINVAL for any other file that is not a regular file.
    static std::expected<PhotoFile, int> open(const fs::path& path);

    PhotoFile(PhotoFile&& other) noexcept;
    PhotoFile& operator=(PhotoFile&& other) noexcept;
    PhotoFile(const PhotoFile&) = delete;
    PhotoFile& operator=(const PhotoFile&) = delete;
    ~PhotoFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    std::int64_t modified_ns() const { return modified_ns_; }

    // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
    std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Reads exactly out.size() bytes at `offset`; reaching the end first is an error (EIO).
    std::expected<void, int> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    PhotoFile(int fd, std::uint64_t size, std::int64_t modified_ns) : fd_(fd), size_(size), modified_ns_(modified_ns) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t modified_ns_ = 0;
};

// Positioned reads over a file through an 8 KiB window: parsers of headers and TIFF structures
// make many small reads close to each other.
class ByteReader {
public:
    explicit ByteReader(const PhotoFile& file) : file_(&file), size_(file.size()) {}
    // The bytes [base, base + size) of the file, read as if they were the whole file.
    ByteReader(const PhotoFile& file, std::uint64_t base, std::uint64_t size) : file_(&file), base_(base), size_(size) {}

    std::uint64_t size() const { return size_; }
    // Exactly out.size() bytes at `offset`, or false (also past the end).
    bool read(std::uint64_t offset, std::span<std::uint8_t> out);

private:
    static constexpr std::size_t window_size = 8192;
    const PhotoFile* file_ = nullptr;
    std::uint64_t base_ = 0;
    std::uint64_t size_ = 0;
    std::array<std::uint8_t, window_size> window_{};
    std::uint64_t window_offset_ = 0;
    std::size_t window_length_ = 0;
};

// Sequential reads over the bytes [begin, end) of a file through a 64 KiB buffer, for decoders
// that pull their input; large reads go straight to the file.
class FileStream {
public:
    FileStream(const PhotoFile& file, std::uint64_t begin, std::uint64_t end);
    explicit FileStream(const PhotoFile& file) : FileStream(file, 0, file.size()) {}

    std::uint64_t position() const { return position_; }
    std::uint64_t end() const { return end_; }
    // Positions beyond the end read nothing.
    void seek(std::uint64_t position) { position_ = position; }
    // Up to out.size() bytes; fewer only at the end of the range.
    std::expected<std::size_t, int> read(std::span<std::uint8_t> out);
    // The next byte, or -1 at the end of the range or on a read error.
    int get() {
        if (position_ >= window_offset_ && position_ < window_offset_ + window_length_) {
            return window_[position_++ - window_offset_];
        }
        std::uint8_t byte;
        const auto n = read({&byte, 1});
        return n && *n == 1 ? byte : -1;
    }

private:
    static constexpr std::size_t window_size = 65536;
    const PhotoFile& file_;
    std::uint64_t position_;
    std::uint64_t end_;
    std::array<std::uint8_t, window_size> window_{};
    std::uint64_t window_offset_ = 0;
    std::size_t window_length_ = 0;
};

}  // namespace tolvanex::platform
