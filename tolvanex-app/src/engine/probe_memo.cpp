#include "engine/probe_memo.hpp"

#include <unordered_set>

#include "engine/catalog.hpp"
#include "engine/probe_worker.hpp"

namespace tolvanex {

namespace {

// Both identities of a photo: its first file's and, when another file gives its aspect ratio,
// that file's. None when one cannot be read.
struct Identities {
    FileIdentity first;
    std::optional<FileIdentity> primary;
};

// `primary` is one of the group's files, so the same reference means the same file.
std::optional<Identities> read_identities(const fs::path& first, const fs::path& primary) {
    const auto first_identity = read_identity(first);
    if (!first_identity) return std::nullopt;
    Identities identities{*first_identity, std::nullopt};
    if (&first != &primary) {
        const auto primary_identity = read_identity(primary);
        if (!primary_identity) return std::nullopt;
        identities.primary = *primary_identity;
    }
    return identities;
}

}  // namespace

PhotoProbe ProbeMemo::probe(const PhotoGroup& group, const FileProber& prober) {
    const fs::path& first = group.files.front();
    const fs::path& primary = primary_file(group, false);
    const auto seen = read_identities(first, primary);
    // Keyed by the path's text: the listing spells every path the same way each time, and a path
    // spelled otherwise is at worst measured again.
    std::string key = first.native();
    {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        if (found != entries_.end()) {
            const Entry& entry = found->second;
            if (seen && entry.primary == primary.native() && entry.first_identity == seen->first &&
                entry.primary_identity == seen->primary) {
                return PhotoProbe{first, entry.capture_time, entry.aspect};
            }
            entries_.erase(found);
        }
        ++photos_measured_;
    }
    const std::int64_t started_ns = file_clock_now_ns();
    PhotoProbe measured = *photo_probe_step(group, prober);
    if (!seen) return measured;
    const bool keep = may_keep_result(seen->first, read_identity(first), started_ns, settle_time_) &&
                      (!seen->primary || may_keep_result(*seen->primary, read_identity(primary), started_ns, settle_time_));
    if (keep) {
        const std::lock_guard lock(mutex_);
        entries_.insert_or_assign(std::move(key), Entry{primary.native(), seen->first, seen->primary, measured.capture_time, measured.aspect});
    }
    return measured;
}

void ProbeMemo::retain(const std::vector<PhotoGroup>& photos) {
    std::unordered_set<std::string> listed;
    listed.reserve(photos.size());
    for (const PhotoGroup& photo : photos) {
        if (!photo.files.empty()) listed.insert(photo.files.front().native());
    }
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

std::uint64_t ProbeMemo::photos_measured() const {
    const std::lock_guard lock(mutex_);
    return photos_measured_;
}

}  // namespace tolvanex
