#pragma once
// Finding the photos that are exact copies of another listed photo: equal file by file in
// lower-cased extension, size, SHA-256 digest and every byte. Only reads; moves nothing.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "engine/file_identity.hpp"
#include "engine/messages.hpp"

namespace tolvanex {

using Digest = std::array<std::uint8_t, 32>;  // raw SHA-256

// The SHA-256 digest of the whole file, or an error text.
std::expected<Digest, std::string> hash_file(const fs::path& path);

// Whether the two files hold the same bytes; an error text when `kept` cannot be read, either
// cannot be opened, or the candidate's read past the kept file's end fails. A candidate that
// cannot deliver the bytes (it shrank, or a read of it failed) is no error: it is only not
// identical. Memory use is two 64 KiB blocks.
std::expected<bool, std::string> files_identical(const fs::path& kept, const fs::path& candidate);

// Digests of earlier analyses, kept per path while the file's identity is unchanged, so that
// repeated analyses of a folder do not read its files again.
class DigestMemo {
public:
    // A file changed less than `settle_time` before it was hashed is not kept: a rewrite within
    // the file system's timestamp granularity (2 s on FAT) could leave its identity unchanged.
    explicit DigestMemo(std::chrono::nanoseconds settle_time = std::chrono::seconds(2)) : settle_time_(settle_time) {}

    // The digest kept for the file whose identity the caller has just read as `seen`, if any.
    std::optional<Digest> known(const fs::path& path, const FileIdentity& seen) const;

    // The file had the identity `seen` when its reading for the digest began, at `started_ns`:
    // the digest is kept while the file stays as it was and has settled.
    void hashed(const fs::path& path, const FileIdentity& seen, const Digest& digest, std::int64_t started_ns);

    // Forgets every file that is not one of the files of `photos`.
    void retain(const std::vector<PhotoGroup>& photos);

    // How many times a file was read to be hashed.
    std::uint64_t files_hashed() const { return files_hashed_; }

private:
    struct Entry {
        FileIdentity identity;
        Digest digest;
    };

    std::chrono::nanoseconds settle_time_;
    std::map<fs::path, Entry, PathLess> entries_;
    std::uint64_t files_hashed_ = 0;
};

// The ids, ascending, of the photos to set aside: of each set of identical photos, all but the
// one whose first file has the shortest stem (in code points; ties: the stem text, then the
// photos' paths, then the earlier place in `photos`). The first file error ends the analysis
// with its text. Only photos that share extensions and sizes with another are read.
std::expected<std::vector<PhotoId>, std::string> find_exact_duplicates(const std::vector<PhotoGroup>& photos,
                                                                        DigestMemo& memo);

}  // namespace tolvanex
