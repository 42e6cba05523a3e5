#include "engine/read_ahead.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "engine/file_identity.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

std::expected<std::size_t, int> read_at(const platform::PhotoFile& file, std::uint64_t offset,
                                        std::span<std::uint8_t> out) {
    return file.read_at(offset, out);
}

std::expected<std::size_t, std::string> read_text(const fs::path& path, std::expected<std::size_t, int> n,
                                                  std::uint64_t& offset) {
    if (!n) return std::unexpected(file_error(path, platform::os_error_text(n.error())));
    offset += *n;
    return *n;
}

}  // namespace

std::expected<platform::PhotoFile, std::string> open_regular_file(const fs::path& path) {
    auto file = platform::PhotoFile::open(path);
    if (file) return std::move(*file);
    if (file.error() == EINVAL || file.error() == EISDIR) {
        return std::unexpected(format_text("{} is not a regular file", path_text(path)));
    }
    return std::unexpected(file_error(path, platform::os_error_text(file.error())));
}

std::expected<std::size_t, std::string> read_next(const fs::path& path, const platform::PhotoFile& file,
                                                  std::uint64_t& offset, std::span<std::uint8_t> block) {
    return read_text(path, read_at(file, offset, block), offset);
}

ReadAhead::ReadAhead(std::vector<fs::path> files, BlockRead read)
    : files_(std::move(files)),
      read_(read ? std::move(read) : BlockRead(read_at)),
      ring_(std::make_unique_for_overwrite<std::uint8_t[]>(slot_count * slot_size)) {
    thread_ = std::thread([this] { read_all(); });
}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::expected<ReadAhead::Piece, std::string> ReadAhead::next() {
    std::unique_lock lock(mutex_);
    if (holding_) {
        ++head_;  // the slot handed out last is free again
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return tail_ > head_; });
    holding_ = true;
    const std::size_t index = static_cast<std::size_t>(head_ % slot_count);
    const Slot& slot = slots_[index];
    if (slot.error) return std::unexpected(*slot.error);
    return Piece{std::span<const std::uint8_t>(ring_.get() + index * slot_size, slot.length), slot.file_ends};
}

std::optional<std::size_t> ReadAhead::free_slot() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || tail_ - head_ < slot_count; });
    if (stopping_) return std::nullopt;
    return static_cast<std::size_t>(tail_ % slot_count);
}

void ReadAhead::read_all() {
    for (const fs::path& path : files_) {
        const auto file = open_regular_file(path);
        // For a file longer than a slot the system is asked for all of it at once: the disk
        // then keeps working while the ring is full, and the hashing catches up from memory.
        if (file && file->size() > slot_size) (void)::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_WILLNEED);
        std::uint64_t offset = 0;
        for (bool ends = false; !ends;) {
            const auto index = free_slot();
            if (!index) return;
            // The slot between head and tail is the reader's alone until tail moves past it.
            Slot& slot = slots_[*index];
            slot.length = 0;
            slot.error.reset();
            if (!file) slot.error = file.error();
            while (file && slot.length < slot_size) {
                // A short read need not be the file's end (a file still being written grows),
                // so a read never asks for more than the slot has left.
                const std::size_t want = std::min(block_size, slot_size - slot.length);
                const std::span<std::uint8_t> block(ring_.get() + *index * slot_size + slot.length, want);
                const auto n = read_text(path, read_(*file, offset, block), offset);
                if (!n) slot.error = n.error();
                if (!n || *n == 0) break;
                slot.length += *n;
            }
            ends = slot.error || slot.length < slot_size;
            slot.file_ends = ends;
            {
                const std::lock_guard lock(mutex_);
                ++tail_;
            }
            changed_.notify_all();
            if (slot.error) return;  // the analysis ends at this file
        }
    }
}

}  // namespace tolvanex
