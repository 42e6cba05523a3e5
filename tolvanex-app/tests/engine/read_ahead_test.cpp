#include "engine/read_ahead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::TempDir;

namespace {

// Bytes that differ from block to block, so that a block put in the wrong place shows.
std::string numbered_bytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Every piece the reader hands out for the next file, joined, up to the one that ends the file.
std::string next_file(ReadAhead& reader) {
    std::string bytes;
    for (;;) {
        const auto piece = reader.next();
        if (!piece) return "error: " + piece.error();
        bytes.append(reinterpret_cast<const char*>(piece->bytes.data()), piece->bytes.size());
        if (piece->file_ends) return bytes;
    }
}

}  // namespace

// A file that is still being written answers a read with fewer bytes than asked for, and with
// more at the next read. Every slot of the ring then fills up from reads that do not line up with
// its end: none may write past it (the last slot ends where the ring does; the sanitizer build
// catches a write beyond it).
TEST(ReadAhead, ShortReadsThatAreNotTheEndFillEverySlotExactly) {
    TempDir dir;
    const std::string large = numbered_bytes(9 * 1024 * 1024 + 12345, 1);
    const std::string small = numbered_bytes(100'000, 2);
    const fs::path large_file = dir.write("large.jpg", large);
    const fs::path small_file = dir.write("small.jpg", small);

    std::atomic<std::uint64_t> reads = 0;
    const BlockRead growing = [&](const platform::PhotoFile& file, std::uint64_t offset,
                                  std::span<std::uint8_t> out) -> std::expected<std::size_t, int> {
        // Every other read gives a third of what was asked for, and a few bytes more.
        const bool short_read = reads++ % 2 == 0;
        return file.read_at(offset, short_read ? out.first(std::min(out.size(), out.size() / 3 + 7)) : out);
    };
    ReadAhead reader({large_file, small_file, large_file}, growing);
    EXPECT_EQ(next_file(reader), large);
    EXPECT_EQ(next_file(reader), small);
    EXPECT_EQ(next_file(reader), large);
    EXPECT_GT(reads.load(), 2 * large.size() / block_size);
}
