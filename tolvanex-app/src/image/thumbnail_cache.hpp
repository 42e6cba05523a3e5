#pragma once
// The on-disk cache of reduced images. A file "{sha256 hex}.rgba" holds width and height
// (unsigned 32-bit little-endian) and then width * height * 4 bytes of RGBA. The name is hashed
// from the source's canonical path, length, last-write time and the requested size, so a changed
// file simply gets a new name. The folder stays within a byte budget, oldest files evicted first.
// Cache problems are silent: a failed read becomes a decode, a failed store still returns the
// decoded image.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/paths.hpp"
#include "image/decoded_image.hpp"
#include "platform/files.hpp"

namespace tolvanex {

inline constexpr std::uint64_t thumbnail_cache_budget = 512ull << 20;

struct CacheEntry {
    std::uint64_t modified = 0;  // the cache file's last-write time, 100 ns ticks since 1601
    std::uint64_t size = 0;      // bytes
};

// What this process knows of the folder: built from one listing, then kept up to date by its own
// deletions and writes only.
using CacheEntries = std::map<fs::path, CacheEntry, PathLess>;  // by the cache file's full path

struct CacheIndex {
    CacheEntries entries;
    std::uint64_t total = 0;  // sum of the entries' sizes
};

// A store that waits in memory for the cache to be written to.
struct HeldStore {
    fs::path source;
    std::uint32_t size = 0;
    fs::path file;
    DecodedImage image;
};

// The most that held stores keep in memory; later ones are not stored.
inline constexpr std::uint64_t held_store_budget = 64ull << 20;

// One per run, shared (std::shared_ptr) by the decode workers.
struct ThumbnailCache {
    explicit ThumbnailCache(fs::path folder, std::uint64_t byte_budget = thumbnail_cache_budget)
        : dir(std::move(folder)), budget(byte_budget) {}

    const fs::path dir;
    const std::uint64_t budget;
    std::mutex index_mutex;            // serialises the stores
    std::optional<CacheIndex> index;   // absent until the first store lists the folder

    // While `holding`, stores wait in `held` instead of going to disk: a start that may still fail
    // to make its window leaves no file behind. Until written, they serve as cache files do.
    mutable std::mutex held_mutex;
    bool holding = false;
    std::vector<HeldStore> held;
    std::uint64_t held_bytes = 0;
};

// From now on stores wait in memory, until write_held_stores.
void hold_stores(ThumbnailCache& cache);
// Stores go to disk again; those that waited are written now, on the calling thread.
void write_held_stores(ThumbnailCache& cache);

// The cache file for (source, size); none when the cache has no folder (nowhere to keep files:
// every image is decoded), the source has no canonical path, its metadata cannot be read, or it
// was last written before 1970.
std::optional<fs::path> thumbnail_cache_key(const ThumbnailCache& cache, const fs::path& source, std::uint32_t size);

// Whether (source, size) has a cache file name but no such file nor a held store: a look,
// without reading it.
bool thumbnail_missing(const ThumbnailCache& cache, const fs::path& source, std::uint32_t size);

// The image of `path` fitted to `size`: from the cache when it has a valid file or a held store,
// else decoded and stored. Size 0 decodes the full resolution and never touches the cache. Only decoding
// errors are returned.
std::expected<DecodedImage, std::string> cached_thumbnail(ThumbnailCache& cache, const fs::path& path,
                                                          std::uint32_t size);

// Writes `image` in the cache format to the new file `temporary` (never through a link, never
// over an existing file), then renames it to `final_path`, replacing any file of that name.
std::optional<std::string> write_cache_file(const fs::path& temporary, const DecodedImage& image,
                                            const fs::path& final_path);

// The last-write time of a cache file's metadata as 100 ns ticks since 1601; the current time
// when the metadata could not be read.
std::uint64_t modified_or_now(const std::expected<platform::FileStat, int>& metadata);

}  // namespace tolvanex
