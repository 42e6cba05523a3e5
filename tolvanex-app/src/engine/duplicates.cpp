#include "engine/duplicates.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/text.hpp"
#include "engine/catalog.hpp"
#include "engine/read_ahead.hpp"

namespace tolvanex {

namespace {

// The SHA-256 digest of no bytes.
constexpr Digest empty_digest = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                                 0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                                 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// SHA-256 over the bytes fed to it; an error text names the file.
class Sha256 {
public:
    explicit Sha256(const fs::path& path) : path_(path), context_(EVP_MD_CTX_new()) {
        ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
    }
    bool update(std::span<const std::uint8_t> bytes) {
        ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
        return ok_;
    }
    std::expected<Digest, std::string> finish() {
        Digest digest;
        if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest.data(), nullptr) != 1) return std::unexpected(failed());
        return digest;
    }
    std::string failed() const { return file_error(path_, "SHA-256 computation failed"); }

private:
    const fs::path& path_;
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context_;
    bool ok_ = false;
};

// The digest of the file that `reader` hands out next.
std::expected<Digest, std::string> hash_ahead(const fs::path& path, ReadAhead& reader) {
    Sha256 sha(path);
    for (;;) {
        const auto piece = reader.next();
        if (!piece) return std::unexpected(piece.error());
        if (!sha.update(piece->bytes)) return std::unexpected(sha.failed());
        if (piece->file_ends) return sha.finish();
    }
}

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
    Sha256 sha(path);
    std::vector<std::uint8_t> block(block_size);
    std::uint64_t offset = 0;
    for (;;) {
        const auto n = read_next(path, *file, offset, block);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return sha.finish();
        if (!sha.update(std::span(block).first(*n))) return std::unexpected(sha.failed());
    }
}

std::expected<bool, std::string> files_identical(const fs::path& kept, const fs::path& candidate) {
    const auto k = open_regular_file(kept);
    if (!k) return std::unexpected(k.error());
    const auto c = open_regular_file(candidate);
    if (!c) return std::unexpected(c.error());
    // Not cleared: only bytes read are compared, and thousands of small copies are compared.
    const auto kept_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
    const auto candidate_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
    const std::span<std::uint8_t> kept_block(kept_bytes.get(), block_size);
    const std::span<std::uint8_t> candidate_block(candidate_bytes.get(), block_size);
    std::uint64_t kept_offset = 0;
    std::uint64_t candidate_offset = 0;
    for (;;) {
        const auto n = read_next(kept, *k, kept_offset, kept_block);
        if (!n) return std::unexpected(n.error());
        // Both files must end together; a candidate that ends first or grew is no copy.
        const std::size_t wanted = *n == 0 ? 1 : *n;
        const auto m = read_next(candidate, *c, candidate_offset, candidate_block.first(wanted));
        if (*n == 0) {
            if (!m) return std::unexpected(m.error());
            return *m == 0;
        }
        // A candidate whose bytes cannot be read is only not a copy: it must never move on such grounds.
        if (!m) return false;
        if (*m != *n || std::memcmp(kept_bytes.get(), candidate_bytes.get(), *n) != 0) return false;
    }
}

std::optional<Digest> DigestMemo::known(const fs::path& path, const FileIdentity& seen) const {
    const auto it = entries_.find(path);
    if (it == entries_.end() || it->second.identity != seen) return std::nullopt;
    return it->second.digest;
}

void DigestMemo::hashed(const fs::path& path, const FileIdentity& seen, const Digest& digest, std::int64_t started_ns) {
    ++files_hashed_;
    entries_.erase(path);
    // A file changed too recently is not kept, whatever its identity says now.
    if (!settled_before(seen, started_ns, settle_time_)) return;
    if (may_keep_result(seen, read_identity(path), started_ns, settle_time_)) entries_.emplace(path, Entry{seen, digest});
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

    // The files not known to the memo, in the order in which they are hashed: while one is hashed,
    // the next ones are read. An empty file has nothing to read ahead: it is hashed where it is
    // needed, without waiting for the reader thread (thousands of empty copies would each wait).
    const auto ahead = [](const FileIdentity& identity) { return identity.size > 0; };
    std::vector<fs::path> to_read;
    std::vector<std::vector<std::optional<Digest>>> known(photos.size());
    for (const auto& [signature, members] : buckets) {
        if (members.size() < 2) continue;
        for (const std::size_t index : members) {
            for (std::size_t f = 0; f < photos[index].files.size(); ++f) {
                known[index].push_back(memo.known(photos[index].files[f], identities[index][f]));
                if (!known[index].back() && ahead(identities[index][f])) to_read.push_back(photos[index].files[f]);
            }
        }
    }
    // Before anything is read: a file changed after this is not remembered.
    const std::int64_t started_ns = file_clock_now_ns();
    std::optional<ReadAhead> reader;
    try {
        if (!to_read.empty()) reader.emplace(std::move(to_read));
    } catch (const std::system_error&) {
        // Without a thread of its own each file is read while it is hashed.
    }

    std::vector<PhotoId> found;
    for (const auto& [signature, members] : buckets) {
        if (members.size() < 2) continue;
        // Photos kept so far, by digest list: equal digests are only a hint, the bytes decide.
        std::map<std::vector<Digest>, std::vector<std::size_t>> sets;
        for (const std::size_t index : members) {
            const PhotoGroup& photo = photos[index];
            std::vector<Digest> digests;
            for (std::size_t f = 0; f < photo.files.size(); ++f) {
                if (const auto& digest = known[index][f]) {
                    digests.push_back(*digest);
                    continue;
                }
                const auto digest = reader && ahead(identities[index][f]) ? hash_ahead(photo.files[f], *reader)
                                                                            : hash_file(photo.files[f]);
                if (!digest) return std::unexpected(digest.error());
                memo.hashed(photo.files[f], identities[index][f], *digest, started_ns);
                digests.push_back(*digest);
            }
            // Files that gave no bytes to hash have no bytes to compare either: empty copies are
            // copies without being opened again (a change since is caught by their fingerprints).
            const bool empty = std::all_of(digests.begin(), digests.end(), [&](const Digest& d) { return d == empty_digest; });
            std::vector<std::size_t>& kept = sets[std::move(digests)];
            bool copy = empty && !kept.empty();
            for (std::size_t i = 0; !copy && i < kept.size(); ++i) {
                const auto same = photos_identical(photos[kept[i]], photo);
                if (!same) return std::unexpected(same.error());
                copy = *same;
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
