#include "engine/probe_memo.hpp"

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
std::optional<Identities> read_identities(const FolderIdentities& folder, const fs::path& first,
                                          const fs::path& primary) {
    const auto first_identity = folder.read(first);
    if (!first_identity) return std::nullopt;
    Identities identities{*first_identity, std::nullopt};
    if (&first != &primary) {
        const auto primary_identity = folder.read(primary);
        if (!primary_identity) return std::nullopt;
        identities.primary = *primary_identity;
    }
    return identities;
}

}  // namespace

std::vector<PhotoProbe> ProbeMemo::probe_all(const std::vector<PhotoGroup>& photos, const FileProber& prober) {
    std::vector<PhotoProbe> probes;
    probes.reserve(photos.size());
    if (photos.empty()) return probes;
    std::uint64_t pass = 0;
    {
        const std::lock_guard lock(mutex_);
        pass = ++passes_;
    }
    // A listing is one folder's: its files are read through one handle of it.
    const FolderIdentities folder(photos.front().files.front().parent_path());
    for (const PhotoGroup& group : photos) {
        if (!group.files.empty()) probes.push_back(probe(group, prober, folder, pass));
    }
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.pass != pass; });
    return probes;
}

PhotoProbe ProbeMemo::probe(const PhotoGroup& group, const FileProber& prober, const FolderIdentities& folder,
                            std::uint64_t pass) {
    const fs::path& first = group.files.front();
    const fs::path& primary = primary_file(group, false);
    const auto seen = read_identities(folder, first, primary);
    {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(std::string_view(first.native()));
        if (found != entries_.end()) {
            Entry& entry = found->second;
            if (seen && entry.primary == primary.native() && entry.first_identity == seen->first &&
                entry.primary_identity == seen->primary) {
                entry.pass = pass;
                return PhotoProbe{first, entry.capture_time, entry.aspect};
            }
            entries_.erase(found);
        }
        ++photos_measured_;
    }
    const std::int64_t started_ns = file_clock_now_ns();
    PhotoProbe measured = *photo_probe_step(group, prober);
    if (!seen) return measured;
    const bool keep =
        may_keep_result(seen->first, folder.read(first), started_ns, settle_time_) &&
        (!seen->primary || may_keep_result(*seen->primary, folder.read(primary), started_ns, settle_time_)) &&
        folder.unmoved();
    if (keep) {
        const std::lock_guard lock(mutex_);
        entries_.insert_or_assign(first.native(), Entry{primary.native(), seen->first, seen->primary,
                                                        measured.capture_time, measured.aspect, pass});
    }
    return measured;
}

std::uint64_t ProbeMemo::photos_measured() const {
    const std::lock_guard lock(mutex_);
    return photos_measured_;
}

}  // namespace tolvanex
