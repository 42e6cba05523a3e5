#include "engine/duplicates.hpp"

#include <fcntl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "common/path_text.hpp"
#include "common/text.hpp"
#include "common/text_format.hpp"
#include "engine/catalog.hpp"
#include "platform/os_error.hpp"
#include "platform/photo_file.hpp"

namespace tolvanex {

namespace {

constexpr std::size_t block_size = 64 * 1024;

// Read-only and never blocking on a FIFO put in a photo's place.
std::expected<platform::PhotoFile, std::string> open_regular_file(const fs::path& path) {
    auto file = platform::PhotoFile::open(path);
    if (file) return std::move(*file);
    if (file.error() == EINVAL || file.error() == EISDIR) return std::unexpected(format_text("{} is not a regular file", path_text(path)));
    return std::unexpected(file_error(path, platform::os_error_text(file.error())));
}

// Reads the next block of a file read front to back; 0 at its end.
std::expected<std::size_t, std::string> read_next(const fs::path& path, const platform::PhotoFile& file,
                                                  std::uint64_t& offset, std::span<std::uint8_t> block) {
    const auto n = file.read_at(offset, block);
    if (!n) return std::unexpected(file_error(path, platform::os_error_text(n.error())));
    offset += *n;
    return *n;
}

// The first bytes asked for of the file hashed next, while the one before is hashed.
constexpr std::uint64_t next_file_step = 8 * 1024 * 1024;

// Reads a file front to back in blocks on a helper thread, up to a ring's worth ahead of the
// hashing: the disk and the processor then work at the same time instead of taking turns.
class BlockReader {
public:
    BlockReader(const fs::path& path, const platform::PhotoFile& file) : path_(path), file_(file) {
        // A small file gets small slots: zeroing 8 MiB for each of thousands of small files
        // costs more than hashing them.
        const std::uint64_t blocks = std::clamp<std::uint64_t>((file.size() + block_size) / block_size, 1, slot_size / block_size);
        for (Block& block : ring_) block.bytes.resize(static_cast<std::size_t>(blocks) * block_size);
        thread_ = std::thread([this] { read_all(); });
    }
    ~BlockReader() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next block's bytes (none at the end of the file), valid until the next call; or the
    // failed read's text.
    std::expected<std::span<const std::uint8_t>, std::string> next() {
        std::unique_lock lock(mutex_);
        if (holding_) {
            ++head_;  // the block handed out last is free again
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return tail_ > head_; });
        holding_ = true;
        const Block& block = ring_[head_ % ring_.size()];
        if (block.error) return std::unexpected(*block.error);
        return std::span<const std::uint8_t>(block.bytes.data(), block.length);
    }

private:
    struct Block {
        std::vector<std::uint8_t> bytes;
        std::size_t length = 0;
        std::optional<std::string> error;
    };

    void read_all() {
        std::uint64_t offset = 0;
        for (;;) {
            std::size_t slot = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || tail_ - head_ < ring_.size(); });
                if (stopping_) return;
                slot = static_cast<std::size_t>(tail_ % ring_.size());
            }
            // The slot between head and tail is the reader's alone until tail moves past it. It is
            // filled by reads of one block each, up to the end of the file or the first error.
            Block& block = ring_[slot];
            block.length = 0;
            block.error.reset();
            bool ended = false;
            while (block.length < block.bytes.size()) {
                const auto n = read_next(path_, file_, offset,
                                         std::span(block.bytes).subspan(block.length, block_size));
                if (!n) block.error = n.error();
                if (!n || *n == 0) {
                    ended = true;
                    break;
                }
                block.length += *n;
            }
            {
                const std::lock_guard lock(mutex_);
                ++tail_;
            }
            changed_.notify_all();
            if (ended) {
                if (block.length == 0 || block.error) return;
                // The bytes before the end go first; an empty slot then marks the end.
                continue;
            }
        }
    }

    const fs::path& path_;
    const platform::PhotoFile& file_;
    static constexpr std::size_t slot_size = 16 * block_size;  // handed over together
    std::array<Block, 8> ring_;                                 // 8 MiB ahead
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t head_ = 0;  // blocks consumed
    std::uint64_t tail_ = 0;  // blocks read
    bool holding_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started once everything above exists
};

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The stem of a photo's first file decides which copy stays.
struct DuplicateKey {
    std::uint64_t stem_chars = 0;
    std::string_view stem;
    const std::vector<fs::path>* paths = nullptr;
    std::size_t index = 0;
};

DuplicateKey duplicate_key(const PhotoGroup& group, std::size_t index) {
    const std::string_view stem = split_name(last_name(group.files.front().native())).stem;
    return {code_point_count(stem), stem, &group.files, index};
}

bool duplicate_key_order(const DuplicateKey& a, const DuplicateKey& b) {
    if (a.stem_chars != b.stem_chars) return a.stem_chars < b.stem_chars;
    if (const int c = a.stem.compare(b.stem); c != 0) return c < 0;
    const auto by_paths = std::lexicographical_compare_three_way(
        a.paths->begin(), a.paths->end(), b.paths->begin(), b.paths->end(),
        [](const fs::path& x, const fs::path& y) { return compare_paths(x, y); });
    if (by_paths != 0) return by_paths < 0;
    return a.index < b.index;
}

// Lower-cased extension and size of each file, in the photo's file order.
using Signature = std::vector<std::pair<std::string, std::uint64_t>>;

// Compares the photos file by file; both have as many files, since their signatures are equal.
std::expected<bool, std::string> photos_identical(const PhotoGroup& kept, const PhotoGroup& candidate) {
    for (std::size_t i = 0; i < kept.files.size(); ++i) {
        const auto same = files_identical(kept.files[i], candidate.files[i]);
        if (!same || !*same) return same;
    }
    return true;
}

}  // namespace

std::expected<Digest, std::string> hash_file(const fs::path& path) {
    const auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    const std::string failed = file_error(path, "SHA-256 computation failed");
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::unexpected(failed);
    std::optional<BlockReader> reader;
    try {
        reader.emplace(path, *file);
    } catch (const std::system_error&) {
        return std::unexpected(file_error(path, "cannot start a thread to read the file"));
    }
    for (;;) {
        const auto block = reader->next();
        if (!block) return std::unexpected(block.error());
        if (block->empty()) break;
        if (EVP_DigestUpdate(context.get(), block->data(), block->size()) != 1) return std::unexpected(failed);
    }
    Digest digest;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) return std::unexpected(failed);
    return digest;
}

std::expected<bool, std::string> files_identical(const fs::path& kept, const fs::path& candidate) {
    const auto k = open_regular_file(kept);
    if (!k) return std::unexpected(k.error());
    const auto c = open_regular_file(candidate);
    if (!c) return std::unexpected(c.error());
    std::vector<std::uint8_t> kept_block(block_size);
    std::vector<std::uint8_t> candidate_block(block_size);
    std::uint64_t kept_offset = 0;
    std::uint64_t candidate_offset = 0;
    for (;;) {
        const auto n = read_next(kept, *k, kept_offset, kept_block);
        if (!n) return std::unexpected(n.error());
        // Both files must end together; a candidate that ends first or grew is no copy.
        const std::size_t wanted = *n == 0 ? 1 : *n;
        const auto m = read_next(candidate, *c, candidate_offset, std::span(candidate_block).first(wanted));
        if (*n == 0) {
            if (!m) return std::unexpected(m.error());
            return *m == 0;
        }
        // A candidate whose bytes cannot be read is only not a copy: it must never move on such grounds.
        if (!m) return false;
        if (*m != *n || std::memcmp(kept_block.data(), candidate_block.data(), *n) != 0) return false;
    }
}

std::expected<Digest, std::string> DigestMemo::digest(const fs::path& path, const FileIdentity& seen) {
    if (const auto it = entries_.find(path); it != entries_.end() && it->second.identity == seen) {
        return it->second.digest;
    }
    entries_.erase(path);
    const std::int64_t started_ns = file_clock_now_ns();
    ++files_hashed_;
    auto digest = hash_file(path);
    if (!digest) return digest;
    if (may_keep_result(seen, read_identity(path), started_ns, settle_time_)) entries_.emplace(path, Entry{seen, *digest});
    return digest;
}

void DigestMemo::expect(const fs::path& path, const FileIdentity& seen) const {
    if (const auto it = entries_.find(path); it != entries_.end() && it->second.identity == seen) return;
    if (const auto file = platform::PhotoFile::open(path)) (void)::posix_fadvise(file->fd(), 0, static_cast<off_t>(next_file_step), POSIX_FADV_WILLNEED);
}

void DigestMemo::retain(const std::vector<PhotoGroup>& photos) {
    std::set<fs::path, PathLess> listed;
    for (const PhotoGroup& photo : photos) listed.insert(photo.files.begin(), photo.files.end());
    std::erase_if(entries_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

std::expected<std::vector<PhotoId>, std::string> find_exact_duplicates(const std::vector<PhotoGroup>& photos,
                                                                        DigestMemo& memo) {
    std::vector<DuplicateKey> keys;
    keys.reserve(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) keys.push_back(duplicate_key(photos[i], i));
    std::sort(keys.begin(), keys.end(), duplicate_key_order);

    // Every file's metadata is read, also of photos that turn out to have no possible copy.
    std::vector<std::vector<FileIdentity>> identities(photos.size());
    std::map<Signature, std::vector<std::size_t>> buckets;  // photo indices in key order
    for (const DuplicateKey& key : keys) {
        Signature signature;
        for (const fs::path& file : photos[key.index].files) {
            auto identity = read_identity(file);
            if (!identity) return std::unexpected(identity.error());
            signature.emplace_back(lower_extension(file), identity->size);
            identities[key.index].push_back(*identity);
        }
        buckets[std::move(signature)].push_back(key.index);
    }

    // The files in the order in which they are hashed: while one is hashed, the next is read.
    std::vector<std::pair<std::size_t, std::size_t>> hash_order;  // (photo index, file index)
    for (const auto& [signature, members] : buckets) {
        if (members.size() < 2) continue;
        for (const std::size_t index : members) {
            for (std::size_t f = 0; f < photos[index].files.size(); ++f) hash_order.emplace_back(index, f);
        }
    }
    std::size_t hashed = 0;

    std::vector<PhotoId> found;
    for (const auto& [signature, members] : buckets) {
        if (members.size() < 2) continue;
        // Photos kept so far, by digest list: equal digests are only a hint, the bytes decide.
        std::map<std::vector<Digest>, std::vector<std::size_t>> sets;
        for (const std::size_t index : members) {
            const PhotoGroup& photo = photos[index];
            std::vector<Digest> digests;
            for (std::size_t f = 0; f < photo.files.size(); ++f) {
                if (++hashed < hash_order.size()) {
                    const auto [next_photo, next_file] = hash_order[hashed];
                    memo.expect(photos[next_photo].files[next_file], identities[next_photo][next_file]);
                }
                const auto digest = memo.digest(photo.files[f], identities[index][f]);
                if (!digest) return std::unexpected(digest.error());
                digests.push_back(*digest);
            }
            std::vector<std::size_t>& kept = sets[std::move(digests)];
            bool copy = false;
            for (const std::size_t k : kept) {
                const auto same = photos_identical(photos[k], photo);
                if (!same) return std::unexpected(same.error());
                if (*same) {
                    copy = true;
                    break;
                }
            }
            if (copy) {
                found.push_back(photo.id);
            } else {
                kept.push_back(index);
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace tolvanex
