#pragma once
// Probe results of earlier passes, kept per photo while the files they were read from keep their
// identity, so that the rescan after an Undo and a folder opened again read no metadata again.
// Shared by the probe worker and the engine thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/file_identity.hpp"
#include "engine/messages.hpp"

namespace tolvanex {

struct PhotoProbe;
struct FileProber;

// A file renamed by the program: where it is now, and its identity before and after.
struct RenamedFile {
    fs::path path;
    FileIdentity before;
    FileIdentity after;
};

class ProbeMemo {
public:
    // A file changed less than `settle_time` before it was probed is not remembered: a rewrite
    // within the file system's timestamp granularity could leave its identity unchanged.
    explicit ProbeMemo(std::chrono::nanoseconds settle_time = std::chrono::seconds(2)) : settle_time_(settle_time) {}

    // The probes of every photo of `photos` that has files, in listing order: remembered ones
    // while a photo's first and primary files are unchanged, else measured with `prober`. Exactly
    // what a fresh probe gives. Photos not in `photos` are forgotten.
    std::vector<PhotoProbe> probe_all(const std::vector<PhotoGroup>& photos, const FileProber& prober);

    // Files the program itself renamed, each with its identity just before its first rename and
    // just after its last, where nothing else changed it in between: a rename moves the
    // status-change time alone, so the next pass takes the files for unchanged where they were
    // remembered as `before` and are now seen as `after`. Forgotten after that pass.
    void note_renamed(std::vector<RenamedFile> files);

    // How many photos were measured rather than remembered.
    std::uint64_t photos_measured() const;

    // A photo's first file's identity and, when another file gives its aspect ratio, that one's.
    struct Identities;

private:
    struct Entry {
        std::string primary;  // the file whose aspect ratio was read
        FileIdentity first_identity;
        std::optional<FileIdentity> primary_identity;  // none: the first file is the primary one
        std::int64_t capture_time = 0;
        float aspect = 1.5f;
        std::uint64_t pass = 0;  // the latest probe_all that listed the photo
    };

    // Looked up by a path's text without copying it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    // Whether the file at `path` remembered as `remembered` and seen as `seen` is unchanged.
    // Needs the lock.
    bool same_file(const fs::path& path, const FileIdentity& remembered, const FileIdentity& seen) const;

    PhotoProbe probe(const PhotoGroup& group, const FileProber& prober, const FolderIdentities& folder,
                     const std::optional<Identities>& seen, std::uint64_t pass);

    std::chrono::nanoseconds settle_time_;
    mutable std::mutex mutex_;
    // By the text of the photo's first file: the listing spells every path the same way each
    // time, and a path spelled otherwise is at worst measured again.
    std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
    std::unordered_map<std::string, RenamedFile, TextHash, std::equal_to<>> renamed_;
    std::uint64_t passes_ = 0;
    std::uint64_t photos_measured_ = 0;
};

}  // namespace tolvanex
