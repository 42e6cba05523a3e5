#pragma once
// Probe results of earlier passes, kept per photo while the files they were read from keep their
// identity, so that the rescan after an Undo and a folder opened again read no metadata again.
// Shared by the probe worker and the engine thread.
#include <chrono>
#include <string>
#include <unordered_map>
#include <mutex>
#include <optional>

#include "engine/file_identity.hpp"
#include "engine/messages.hpp"

namespace tolvanex {

struct PhotoProbe;
struct FileProber;

class ProbeMemo {
public:
    // A file changed less than `settle_time` before it was probed is not remembered: a rewrite
    // within the file system's timestamp granularity could leave its identity unchanged.
    explicit ProbeMemo(std::chrono::nanoseconds settle_time = std::chrono::seconds(2)) : settle_time_(settle_time) {}

    // The probe of `group` (which has files): the remembered one while the photo's first and
    // primary files are unchanged, else measured with `prober`. Exactly what a fresh probe gives.
    PhotoProbe probe(const PhotoGroup& group, const FileProber& prober);

    // Forgets every photo whose first file is not the first file of one of `photos`.
    void retain(const std::vector<PhotoGroup>& photos);

    // How many photos were measured rather than remembered.
    std::uint64_t photos_measured() const;

private:
    struct Entry {
        std::string primary;  // the file whose aspect ratio was read
        FileIdentity first_identity;
        std::optional<FileIdentity> primary_identity;  // none: the first file is the primary one
        std::int64_t capture_time = 0;
        float aspect = 1.5f;
    };

    std::chrono::nanoseconds settle_time_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;  // by the photo's first file
    std::uint64_t photos_measured_ = 0;
};

}  // namespace tolvanex
