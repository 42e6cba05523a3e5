#pragma once
// Reading the files of a duplicate analysis: opened as regular files only, read front to back in
// 64 KiB blocks, and read ahead of the hashing on a thread of its own.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.hpp"
#include "platform/photo_file.hpp"

namespace tolvanex {

inline constexpr std::size_t block_size = 64 * 1024;

// Read-only and never blocking on a FIFO put in a photo's place.
std::expected<platform::PhotoFile, std::string> open_regular_file(const fs::path& path);

// One positioned read of an open file, as PhotoFile::read_at; fewer bytes than asked for need not
// mean the file's end. Tests put their own in.
using BlockRead =
    std::function<std::expected<std::size_t, int>(const platform::PhotoFile&, std::uint64_t, std::span<std::uint8_t>)>;

// Reads the next block of a file read front to back; 0 at its end.
std::expected<std::size_t, std::string> read_next(const fs::path& path, const platform::PhotoFile& file,
                                                  std::uint64_t& offset, std::span<std::uint8_t> block);

// Reads files front to back, one after another, in 64 KiB reads on a thread of its own, up to a
// ring's worth ahead of the hashing: the disk and the processor then work at the same time,
// across the end of one file and the start of the next too. The ring and the thread serve the
// whole analysis; the ring is never cleared, since every byte handed out was read.
class ReadAhead {
public:
    // The bytes of the file being hashed that come next; `file_ends` after its last ones.
    struct Piece {
        std::span<const std::uint8_t> bytes;
        bool file_ends = false;
    };

    // Starts reading `files`, which are to be hashed in this order, with `read` (none: the
    // file's own read_at).
    explicit ReadAhead(std::vector<fs::path> files, BlockRead read = {});
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next piece, valid until the next call; or the text of the failed open or read, which
    // ends the analysis. Each file is taken to its end before the next one.
    std::expected<Piece, std::string> next();

private:
    struct Slot {
        std::size_t length = 0;
        bool file_ends = false;
        std::optional<std::string> error;
    };

    // Waits for a free slot; none when the analysis is over.
    std::optional<std::size_t> free_slot();
    void read_all();

    static constexpr std::size_t slot_size = 16 * block_size;  // handed over together
    static constexpr std::size_t slot_count = 8;               // 8 MiB ahead
    const std::vector<fs::path> files_;
    const BlockRead read_;
    const std::unique_ptr<std::uint8_t[]> ring_;
    std::array<Slot, slot_count> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t head_ = 0;  // slots consumed
    std::uint64_t tail_ = 0;  // slots filled
    bool holding_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started once everything above exists
};

}  // namespace tolvanex
