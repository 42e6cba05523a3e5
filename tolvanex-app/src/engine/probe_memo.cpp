/*
 * Answers each pass over a folder's photos from remembered probes where possible and measures the
 * rest across several reader threads. probe_all numbers the pass and runs probe for every group
 * that has files. probe reuses an entry only when the first and primary files' identities still
 * match, directly or through a rename note; otherwise it measures outside the lock so threads read
 * files concurrently. A fresh result is remembered only when may_keep_result accepts the
 * identities read again afterwards and the folder reports unmoved. Entries the pass did not stamp
 * are then dropped and the rename notes cleared.
 */
#include "engine/probe_memo.hpp"

#include <algorithm>

#include "engine/catalog.hpp"
#include "engine/parallel_reads.hpp"
#include "engine/probe_worker.hpp"

namespace tolvanex {

// primary stays empty when the group's primary file is its first file, which read_identities
// detects by reference.
struct ProbeMemo::Identities {
    FileIdentity first;
    std::optional<FileIdentity> primary;
};

namespace {

using Identities = ProbeMemo::Identities;

// None when one cannot be read. `primary` is one of the group's files, so the same reference
// means the same file.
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
    // An empty listing returns before a pass is counted, so nothing remembered is forgotten.
    if (photos.empty()) return probes;
    std::uint64_t pass = 0;
    {
        const std::lock_guard lock(mutex_);
        pass = ++passes_;
    }
    // A listing is one folder's: its files are read through one handle of it.
    const FolderIdentities folder(photos.front().files.front().parent_path());
    // One slot per photo lets threads write without the lock and keeps listing order; groups
    // without files leave theirs empty and are skipped below.
    std::vector<std::optional<PhotoProbe>> found(photos.size());
    for_each_index(photos.size(), probe_readers(photos, prober), [&](std::size_t i) {
        const PhotoGroup& group = photos[i];
        if (group.files.empty()) return;
        // seen is none when either identity cannot be read; probe then measures and does not
        // remember.
        const auto seen = read_identities(folder, group.files.front(), primary_file(group, false));
        found[i] = probe(group, prober, folder, seen, pass);
    });
    for (auto& probe : found) {
        if (probe) probes.push_back(std::move(*probe));
    }
    const std::lock_guard lock(mutex_);
    // Entries not stamped with this pass are dropped, e.g. at pass 3 an entry still stamped 2
    // belongs to a photo no longer listed.
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.pass != pass; });
    // Rename notes serve one pass only.
    renamed_.clear();
    return probes;
}

// Keyed by the file's current path text; a later note for the same path replaces the earlier one.
void ProbeMemo::note_renamed(std::vector<RenamedFile> files) {
    const std::lock_guard lock(mutex_);
    for (RenamedFile& file : files) {
        std::string path = file.path.native();
        renamed_.insert_or_assign(std::move(path), std::move(file));
    }
}

bool ProbeMemo::same_file(const fs::path& path, const FileIdentity& remembered, const FileIdentity& seen) const {
    if (remembered == seen) return true;
    const auto note = renamed_.find(std::string_view(path.native()));
    return note != renamed_.end() && note->second.before == remembered && note->second.after == seen;
}

PhotoProbe ProbeMemo::probe(const PhotoGroup& group, const FileProber& prober, const FolderIdentities& folder,
                            const std::optional<Identities>& seen, std::uint64_t pass) {
    const fs::path& first = group.files.front();
    const fs::path& primary = primary_file(group, false);
    {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(std::string_view(first.native()));
        if (found != entries_.end()) {
            Entry& entry = found->second;
            // Both sides must have a primary identity that matches, or both lack one, meaning the
            // first file is still the primary one.
            const bool same_primary =
                seen && (entry.primary_identity && seen->primary
                             ? same_file(primary, *entry.primary_identity, *seen->primary)
                             : !entry.primary_identity && !seen->primary);
            // The primary path text must match too: another primary file would give a different
            // aspect ratio.
            if (seen && same_primary && entry.primary == primary.native() &&
                same_file(first, entry.first_identity, seen->first)) {
                // The identities as they are now, so that the next pass needs no note.
                entry.first_identity = seen->first;
                entry.primary_identity = seen->primary;
                entry.pass = pass;
                return PhotoProbe{first, entry.capture_time, entry.aspect};
            }
            // A stale entry goes before measuring, so a result that is not kept leaves nothing
            // behind.
            entries_.erase(found);
        }
        // Counted whether or not the result is then remembered.
        ++photos_measured_;
    }
    // Taken before measuring, so may_keep_result can weigh changes during the read against
    // settle_time_.
    const std::int64_t started_ns = file_clock_now_ns();
    // Safe to dereference: probe_all skips groups without files, the only case that yields none.
    PhotoProbe measured = *photo_probe_step(group, prober);
    if (!seen) return measured;
    const bool keep =
        may_keep_result(seen->first, folder.read(first), started_ns, settle_time_) &&
        (!seen->primary || may_keep_result(*seen->primary, folder.read(primary), started_ns, settle_time_)) &&
        folder.unmoved();
    if (keep) {
        const std::lock_guard lock(mutex_);
        // Stamped with this pass so the erase at the end of probe_all keeps it.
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
