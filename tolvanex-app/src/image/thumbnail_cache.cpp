/*
 * Keeps downscaled thumbnails as files named by a SHA-256 of the source's canonical path, file
 * size, modification time and requested side. Each file is an 8-byte header of width and height
 * followed by raw RGBA. cached_thumbnail reads the cache file, else an image held for storing,
 * else it decodes and then stores or holds the result. Stores work under index_mutex on an
 * in-memory index of the folder built on first use: they evict the oldest files until the new one
 * fits the budget, then write a temporary file and rename it into place. Between hold_stores and
 * write_held_stores, fresh decodes are instead kept in memory under held_mutex, up to
 * held_store_budget bytes, and written afterwards.
 */
#include "image/thumbnail_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "common/text_format.hpp"
#include "image/byte_order.hpp"
#include "image/decode.hpp"
#include "platform/digest.hpp"
#include "platform/os_error.hpp"
#include "platform/photo_file.hpp"
#include "platform/user_folders.hpp"

namespace tolvanex {

namespace {

// 64 MiB of pixels, such as 4096 x 4096 RGBA; cache files with more are not read.
constexpr std::uint64_t max_cached_pixel_bytes = 64ull << 20;
// Width, then height, four bytes each.
constexpr std::size_t header_bytes = 8;

template <class T>
void append_le(std::string& out, T value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        // Lowest byte first; `value` is a parameter, so shifting it leaves the caller's value
        // alone.
        out += static_cast<char>(static_cast<unsigned char>(value & 0xff));
        value >>= 8;
    }
}

// "{64 hex digits of either case}.rgba": what the cache writes, and nothing else it may delete.
bool is_cache_file_name(std::string_view name) {
    // 64 hex digits plus ".rgba" make 69 characters, the form of the names thumbnail_cache_key
    // produces.
    if (name.size() != 69 || !name.ends_with(".rgba")) return false;
    for (const char c : name.substr(0, 64)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::optional<DecodedImage> read_cache_file(const fs::path& file, std::uint32_t size) {
    const auto opened = platform::PhotoFile::open(file);
    if (!opened) return std::nullopt;
    std::uint8_t header[header_bytes];
    if (!opened->read_exact_at(0, header)) return std::nullopt;
    DecodedImage image;
    image.width = read_u32(header, false);
    image.height = read_u32(header + 4, false);
    image.reduced = true;
    // A side of 0 or larger than the requested size does not belong to this request.
    if (image.width < 1 || image.width > size || image.height < 1 || image.height > size) return std::nullopt;
    // Both sides fit in 32 bits, so their product fits in 64; times 4 might not.
    const std::uint64_t pixel_count = std::uint64_t{image.width} * image.height;
    // Checked before multiplying by 4, so that the product cannot overflow.
    if (pixel_count > max_cached_pixel_bytes / 4) return std::nullopt;
    const std::uint64_t pixel_bytes = pixel_count * 4;
    // The length must match exactly, so a truncated or padded file is rejected before its pixels
    // are read.
    if (opened->size() != pixel_bytes + header_bytes) return std::nullopt;
    image.pixels.resize(static_cast<std::size_t>(pixel_bytes));
    if (!opened->read_exact_at(header_bytes, image.pixels)) return std::nullopt;
    return image;
}

CacheIndex list_cache_folder(const std::vector<std::string>& names, const fs::path& dir) {
    CacheIndex index;
    for (const std::string& name : names) {
        if (!is_cache_file_name(name)) continue;
        const fs::path file = dir / name;
        const auto metadata = platform::files().stat(file);
        if (!metadata) continue;
        // A file whose stat fails is left out of both the index and the total.
        index.entries[file] = {platform::filetime_from_unix_ns(metadata->modified_ns), metadata->size};
        index.total += metadata->size;
    }
    return index;
}

// Deletes an indexed file. A file that is gone counts as deleted; one that stays is still
// counted, so the caller must stop.
bool remove_entry(CacheIndex& index, CacheEntries::iterator entry) {
    // If unlink fails but stat also fails, the file is already gone and counts as removed.
    if (unlink(entry->first.c_str()) != 0 && platform::files().stat(entry->first)) return false;
    // min keeps the total from wrapping below zero.
    index.total -= std::min(index.total, entry->second.size);
    index.entries.erase(entry);
    return true;
}

// The oldest entry; among equal times the first in path order.
CacheEntries::iterator oldest_entry(CacheIndex& index) {
    auto oldest = index.entries.begin();
    for (auto it = index.entries.begin(); it != index.entries.end(); ++it) {
        // A later entry replaces the current one only when its time is strictly smaller, so ties
        // keep the first in path order.
        if (static_cast<std::int64_t>(it->second.modified) < static_cast<std::int64_t>(oldest->second.modified)) {
            oldest = it;
        }
    }
    return oldest;
}

// Stores a fresh decode under `file`, making room by evicting the oldest files. Every problem
// just ends the store.
void store_thumbnail(ThumbnailCache& cache, const fs::path& source, std::uint32_t size, const fs::path& file,
                     const DecodedImage& image) {
    // A source that changed while it was decoded would put its new pixels under the old name.
    const auto again = thumbnail_cache_key(cache, source, size);
    // A different key means the source's size or time changed after the decode began, and the
    // decode is not stored.
    if (!again || !paths_equal(*again, file)) return;
    const std::uint64_t needed = image.pixels.size() + header_bytes;
    // A thumbnail larger than the whole budget could never fit, so no file is evicted for it.
    if (needed > cache.budget) return;

    std::lock_guard lock(cache.index_mutex);
    // The folder and the index are handled under index_mutex, so two stores never evict or count
    // the same file at once.
    if (!platform::create_private_directories(cache.dir)) return;
    // Built once, from the folder listing, by the first store.
    if (!cache.index) {
        const auto names = platform::files().list_regular_files(cache.dir);
        if (!names) return;
        cache.index = list_cache_folder(*names, cache.dir);
    }
    CacheIndex& index = *cache.index;
    if (const auto existing = index.entries.find(file); existing != index.entries.end()) {
        // An existing file of the same name is removed first so that its size is not counted
        // twice; if it cannot be removed, the store ends.
        if (!remove_entry(index, existing)) return;
    }
    // Example: with a budget of 100 MiB, a total of 98 MiB and 4 MiB needed, old files are removed
    // until the total is at most 96 MiB.
    while (index.total + needed > cache.budget) {
        if (index.entries.empty() || !remove_entry(index, oldest_entry(index))) return;
    }
    fs::path temporary = file;
    // replace_extension turns "<hex>.rgba" into "<hex>.<pid>.tmp", so each process writes under
    // its own temporary name.
    temporary.replace_extension(format_text("{}.tmp", static_cast<long>(getpid())));
    // write_cache_file returns an error text on failure, and the partly written temporary is then
    // deleted.
    if (write_cache_file(temporary, image, file)) {
        unlink(temporary.c_str());
        return;
    }
    // The entry takes the file's stat time, else the current time, so eviction follows the order
    // of writing.
    index.entries[file] = {modified_or_now(platform::files().stat(file)), needed};
    index.total += needed;
}

// The image that waits to be stored under `file`, as the file would give it back.
std::optional<DecodedImage> held_image(ThumbnailCache& cache, const fs::path& file) {
    std::lock_guard lock(cache.held_mutex);
    const auto held = std::ranges::find(cache.held, file, &HeldStore::file);
    if (held == cache.held.end()) return std::nullopt;
    DecodedImage image = held->image;
    // Set as read_cache_file sets it, so a held image comes back just as the stored file would.
    image.reduced = true;
    return image;
}

// Stores a fresh decode, or keeps it for later while stores are held.
void store_or_hold(ThumbnailCache& cache, const fs::path& source, std::uint32_t size, const fs::path& file,
                   const DecodedImage& image) {
    {
        std::lock_guard lock(cache.held_mutex);
        if (cache.holding) {
            const std::uint64_t needed = image.pixels.size() + header_bytes;
            // Beyond the budget the decode is dropped: it is neither held nor stored.
            if (cache.held_bytes + needed > held_store_budget) return;
            cache.held.push_back({source, size, file, image});
            cache.held_bytes += needed;
            return;
        }
    }
    // Called after held_mutex is released; store_thumbnail does not take it.
    store_thumbnail(cache, source, size, file, image);
}

bool write_all(int fd, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        // An interrupted write is retried; a write of 0 bytes counts as failure, so the loop
        // cannot spin.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::optional<fs::path> thumbnail_cache_key(const ThumbnailCache& cache, const fs::path& source, std::uint32_t size) {
    // An empty dir gives no key, so nothing is read from or stored to the cache.
    if (cache.dir.empty()) return std::nullopt;
    const auto canonical = platform::files().canonical(source);
    if (!canonical) return std::nullopt;
    const auto metadata = platform::files().stat(*canonical);
    // A source with a time before 1970 gets no key and is never cached.
    if (!metadata || metadata->modified_ns < 0) return std::nullopt;
    std::string bytes = canonical->native();
    append_le(bytes, metadata->size, 8);
    // The time goes in as 16 bytes after the path and the 8-byte size, followed by the 4-byte
    // side, so a change in any of them gives another name.
    append_le(bytes, static_cast<unsigned __int128>(metadata->modified_ns), 16);
    append_le(bytes, size, 4);
    const auto digest = platform::sha256_hex(bytes);
    if (!digest) return std::nullopt;
    return cache.dir / format_text("{}.rgba", *digest);
}

bool thumbnail_missing(const ThumbnailCache& cache, const fs::path& source, std::uint32_t size) {
    const auto file = thumbnail_cache_key(cache, source, size);
    // Without a key the answer is false, since nothing could be cached for this source.
    if (!file) return false;
    const auto metadata = platform::files().stat(*file);
    // A regular file longer than the header counts as present without being read.
    if (metadata && metadata->is_regular && metadata->size > header_bytes) return false;
    std::lock_guard lock(cache.held_mutex);
    // A thumbnail held for storing also counts as present.
    return std::ranges::find(cache.held, *file, &HeldStore::file) == cache.held.end();
}

std::expected<DecodedImage, std::string> cached_thumbnail(ThumbnailCache& cache, const fs::path& path,
                                                          std::uint32_t size) {
    // Size 0 asks for the full image, which is decoded each time and never cached.
    if (size == 0) return decode_image(path, false, 0);
    const auto file = thumbnail_cache_key(cache, path, size);
    if (file) {
        if (auto hit = read_cache_file(*file, size)) return std::move(*hit);
        // A held image is found before its store is written, which saves a second decode.
        if (auto held = held_image(cache, *file)) return std::move(*held);
    }
    auto decoded = decode_image(path, true, size);
    // Only stored when a key existed before the decode; store_thumbnail computes it again and
    // compares.
    if (decoded && file) store_or_hold(cache, path, size, *file, *decoded);
    return decoded;
}

void hold_stores(ThumbnailCache& cache) {
    std::lock_guard lock(cache.held_mutex);
    cache.holding = true;
}

void write_held_stores(ThumbnailCache& cache) {
    std::vector<HeldStore> held;
    {
        std::lock_guard lock(cache.held_mutex);
        cache.holding = false;
        // The list is taken under the lock and written outside it, so that file writing does not
        // block cached_thumbnail. Since holding is now false, new decodes are stored directly.
        held = std::exchange(cache.held, {});
        cache.held_bytes = 0;
    }
    for (const HeldStore& store : held) store_thumbnail(cache, store.source, store.size, store.file, store.image);
}

std::optional<std::string> write_cache_file(const fs::path& temporary, const DecodedImage& image,
                                            const fs::path& final_path) {
    // Exclusive and never through a link: a file planted under the temporary name is not written.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return platform::os_error_text(errno);
    std::string header;
    append_le(header, image.width, 4);
    append_le(header, image.height, 4);
    const bool written =
        write_all(fd, header.data(), header.size()) && write_all(fd, image.pixels.data(), image.pixels.size());
    // Saved before close, which may change errno.
    const int write_error = errno;
    // A close error is reported only when the writes succeeded; otherwise the write's own error is
    // returned.
    if (close(fd) != 0 && written) return platform::os_error_text(errno);
    if (!written) return platform::os_error_text(write_error);
    // rename replaces any file at final_path, so readers find either the old file or the whole new
    // one.
    if (std::rename(temporary.c_str(), final_path.c_str()) != 0) return platform::os_error_text(errno);
    return std::nullopt;
}

std::uint64_t modified_or_now(const std::expected<platform::FileStat, int>& metadata) {
    if (metadata) return platform::filetime_from_unix_ns(metadata->modified_ns);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Falls back to the wall clock when the file cannot be stat'ed.
    return platform::filetime_from_unix_ns(static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
}

}  // namespace tolvanex
